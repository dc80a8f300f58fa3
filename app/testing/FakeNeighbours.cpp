/*
 * Stands in for the transfer, delete, thumbnail, viewer, password and share services by
 * registering with their static setters. A constructor hands over the fake itself or a maker that
 * captures it, and the destructor clears that slot, so the code under test reaches the fake
 * through its usual entry point. What a fake is given goes into its public lists at once, while
 * job ends and completions are posted to the main queue, so a test must spin the event loop to see
 * them. The windows and alerts made here keep a plain pointer back to their fake, which must
 * outlive the calls made on them.
 */
#include "testing/FakeNeighbours.h"

#include "operations/QVOperateDeleteBase.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

// ---- transfers ----

namespace {
// One waiting task per entry (no database).
QList<QVTaskInfoPtr> fixedRows(const QList<QVFileInfoPtr> &entries, int64_t type) {
    // The tasks are built anew at each call, so two calls give different task objects for the same
    // entry and a change made to one is not kept.
    QList<QVTaskInfoPtr> tasks;
    for (const QVFileInfoPtr &f : entries) {
        auto t = std::make_shared<QVTaskInfo>();
        t->taskType = type;
        t->taskStatus = QVTransportTaskStatusWait;
        // The null check covers only the folder flag: a null entry still yields a row, typed as a
        // file.
        t->taskFileType = f && f->isFolder ? QVTransportTaskFileTypeFolder : QVTransportTaskFileTypeFile;
        t->setTaskOperateInfo(f);
        tasks.append(t);
    }
    return tasks;
}

// A request that the fake took: it ends on the main queue with nothing added.
class FakeEnqueueJob final : public QVTransferEnqueueJob {
  public:
    // The refusal is copied in when the request is made, so changing the fake's text afterwards
    // affects later requests only.
    FakeEnqueueJob(QVOperateTransportManage &manager, QList<QVFileInfoPtr> files, QVFileInfoPtr target,
                   QVTransferDirection direction, QString refusal)
        : QVTransferEnqueueJob(manager, std::move(files), std::move(target), direction),
          m_refusal(std::move(refusal)) {}

  protected:
    void doStart() override {
        // Nothing ends inside start(): the end is posted, which leaves the caller time to connect
        // to the job's signals. The job must still exist when the posted block runs.
        mainPoster()([this] {
            // A refused request returns here, so it posts no count change.
            if (!m_refusal.isEmpty()) return finish(kQVUnknownErrorCode, m_refusal);
            // The job ends before the count change is announced, so observers of the notification
            // find the result already delivered. Nothing after finish() touches the job's members.
            finish(kQVSuccessCode);
            plat::NotificationCenter::defaultCenter().post(kNotif_QVTransportCountChangeNotification);
        });
    }

  private:
    QString m_refusal;
};
}  // namespace

FakeTransportManage::FakeTransportManage() {
    setShareTransportInstance(this);
}
FakeTransportManage::~FakeTransportManage() {
    // Sets null and does not put an earlier instance back, so two of these should not be nested.
    setShareTransportInstance(nullptr);
}
QVTransferEnqueueJob *FakeTransportManage::addTransfers(const QList<QVFileInfoPtr> &files,
                                                        const QVFileInfoPtr &target,
                                                        QVTransferDirection direction) {
    calls << "add";
    added.append({files, target, direction});
    // Started before it is returned, which works because doStart only posts: a caller that
    // connects to the result right after this call still receives it.
    auto *job = new FakeEnqueueJob(*this, files, target, direction, refusal);
    job->start();
    return job;
}
QList<QVTaskInfoPtr> FakeTransportManage::rows(int64_t type) const {
    if (type == QVTransportTaskTypeUpload) return fixedRows(uploads, type);
    if (type == QVTransportTaskTypeDownload) return fixedRows(downloads, type);
    // Any type other than upload or download has no rows.
    return {};
}

namespace {
// Shares the recorded Operation and holds its own copies of the script, so it needs nothing from
// the FakeDeleteOperations that made it.
class FakeDeleteJob final : public QVJob {
  public:
    FakeDeleteJob(std::shared_ptr<FakeDeleteOperations::Operation> op, int64_t finalStatus,
                  QList<float> progress)
        : m_op(std::move(op)), m_final(finalStatus), m_fractions(std::move(progress)) {}

  protected:
    void doStart() override {
        // Set during start() itself, so a test can tell a job that was only made from one that was
        // started before the main queue has run.
        m_op->started = true;
        mainPoster()([this] {
            // Fractions become whole steps out of 1000, and the added half rounds to the nearest:
            // 0.5 gives 500.5, cut to 500, and 1.0 gives 1000. All steps go out in one main queue
            // turn, before the end.
            for (float f : m_fractions) Q_EMIT progress(qint64(f * 1000.0f + 0.5f), 1000);
            if (m_final == 4)
                finish(kQVSuccessCode);
            else
                finish(kQVUnknownErrorCode);
        });
    }

  private:
    std::shared_ptr<FakeDeleteOperations::Operation> m_op;
    int64_t m_final;
    QList<float> m_fractions;
};
}  // namespace

FakeDeleteOperations::FakeDeleteOperations() {
    // An operation is recorded when its job is made, even if that job is never started.
    // finalStatus and progress are read at that moment, so they must be set before the code under
    // test asks for the job.
    qvSetDeleteJobMaker([this](const QList<QVFileInfoPtr> &files, const QList<QVFileInfoPtr> &folders) {
        auto op = std::make_shared<Operation>();
        op->files = files;
        op->folders = folders;
        operations.append(op);
        return new FakeDeleteJob(op, finalStatus, progress);
    });
}
FakeDeleteOperations::~FakeDeleteOperations() {
    qvSetDeleteJobMaker({});
}

// ---- thumbnails ----

FakeImageDownLibrary::FakeImageDownLibrary() {
    setShareImageDownloadLibrary(this);
}
FakeImageDownLibrary::~FakeImageDownLibrary() {
    setShareImageDownloadLibrary(nullptr);
}
void FakeImageDownLibrary::insertToDownloadLibrary(const QVNasImageDownInfoPtr &info,
                                                   QVNasImageDownCompletion completion) {
    // A duplicate needs both the same path and the same owner; the same path from another owner
    // waits as its own request. Only waiting requests count, so a path can be asked for again once
    // its request has ended.
    for (const auto &w : m_waiting) {
        if (w.first->imagePath == info->imagePath && w.first->owner == info->owner) {
            ++dropped;  // one request per address: the new one is dropped without a call
            return;
        }
    }
    requests.append(info);
    m_waiting.append({info, std::move(completion)});
}
void FakeImageDownLibrary::closeRemoveAllRequest() {
    ++closeCalls;
    // The list is emptied before any completion is posted, so waitingCount() is 0 on return and
    // requests inserted by those completions are not swept up.
    failNewestFirst(std::exchange(m_waiting, {}));
}
void FakeImageDownLibrary::closeRemoveRequestsOf(const void *owner) {
    ++closeCalls;
    QList<QPair<QVNasImageDownInfoPtr, QVNasImageDownCompletion>> mine;
    // The index moves on only when an entry stays, because takeAt shifts the next one into its
    // place. With owners A, B, A and A closed, index 0 is taken, B is passed, then index 1 is
    // taken, leaving B.
    for (qsizetype i = 0; i < m_waiting.size();) {
        if (m_waiting[i].first->owner == owner)
            mine.append(m_waiting.takeAt(i));
        else
            ++i;
    }
    failNewestFirst(std::move(mine));
}
void FakeImageDownLibrary::failNewestFirst(
    QList<QPair<QVNasImageDownInfoPtr, QVNasImageDownCompletion>> waiting) {
    // mine and m_waiting are kept oldest first, so walking backwards posts the newest first. Each
    // block holds its own copies, as the list is gone when it runs.
    for (auto it = waiting.crbegin(); it != waiting.crend(); ++it) {
        auto info = it->first;
        auto c = it->second;
        plat::MainQueue::post([info, c] {
            if (c) c(info, 0.0f);
        });
    }
}
// Matches by path alone, so when two owners wait for the same path the one inserted first is
// answered.
bool FakeImageDownLibrary::answer(const QString &imagePath, float progress) {
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting[i].first->imagePath != imagePath) continue;
        auto w = m_waiting[i];
        // A value strictly between 0 and 1 is a progress report: after 0.5 the request still waits
        // and can be answered again. The copy taken above keeps the completion usable after the
        // removal.
        if (progress <= 0.0f || progress >= 1.0f) m_waiting.removeAt(i);
        plat::MainQueue::post([w, progress] {
            if (w.second) w.second(w.first, progress);
        });
        return true;
    }
    return false;
}

// ---- viewers ----

namespace {
// An index outside the list or a null model gives an empty name, so a bad index shows up in the
// events as a line ending in a space and does not crash the test.
QString firstName(const QList<ZRFileModelPtr> &models, int64_t index) {
    return index >= 0 && index < models.size() && models.at(index) ? models.at(index)->name : QString();
}

class FakeMovie final : public ZRMoviePlayerWindowController {
  public:
    explicit FakeMovie(FakeViewers *v) : m_v(v) {}
    void playMovies(const QList<ZRFileModelPtr> &m, int64_t index) override {
        m_v->lastModels = m;
        m_v->events << QString("movie play %1 %2").arg(index).arg(firstName(m, index));
    }
    void setPlayerDelegate(ZRMoviePlayerDelegate *d) override {
        // Kept as a plain pointer for the test to call back through; a null delegate is stored and
        // logged in the same way.
        m_v->movieDelegate = d;
        m_v->events << "movie delegate";
    }
    void showWindow_() override { m_v->events << "movie show"; }

  private:
    FakeViewers *m_v;
};

class FakeMusic final : public ZRMusicWindowController {
  public:
    explicit FakeMusic(FakeViewers *v) : m_v(v) {}
    void playMusics(const QList<ZRFileModelPtr> &m, int64_t index) override {
        m_v->lastModels = m;
        m_v->events << QString("music play %1 %2").arg(index).arg(firstName(m, index));
    }
    void showWindow_() override { m_v->events << "music show"; }

  private:
    FakeViewers *m_v;
};

class FakePhoto final : public ZRNewPhotoController {
  public:
    explicit FakePhoto(FakeViewers *v) : m_v(v) {}
    void setPhotoVCDelegate(ZRNewPhotoVCDelegate *d) override {
        m_v->photoDelegate = d;
        m_v->events << "photo delegate";
    }
    void showWithIndex(int64_t index) override { m_v->events << QString("photo show %1").arg(index); }

  private:
    FakeViewers *m_v;
};

class FakePhotoWindow final : public ZRPhotoShowWindowController {
  public:
    explicit FakePhotoWindow(FakeViewers *v) : m_v(v) {}
    void setContentViewController(const ZRNewPhotoControllerPtr &) override {
        m_v->events << "photo window content";
    }
    void showWindow_() override { m_v->events << "photo window show"; }
    void close_() override { m_v->events << "photo window close"; }

  private:
    FakeViewers *m_v;
};

class FakePhotoManager final : public ZRPhotoFileManager {
  public:
    explicit FakePhotoManager(FakeViewers *v) : m_v(v) {}
    void copyImageDataFromCacheDirToDownloadsDir(const ZRFileModelPtr &model, QObject *) override {
        m_v->events << "copy " + (model ? model->name : QString());
    }

  private:
    FakeViewers *m_v;
};
}  // namespace

// The manager is built before the constructor body runs, which is fine because it only stores the
// pointer to this object.
FakeViewers::FakeViewers() : m_manager(std::make_unique<FakePhotoManager>(this)) {
    ZRMoviePlayerWindowController::setMaker([this](const QList<ZRFileModelPtr> &m, int64_t index) {
        lastModels = m;
        events << QString("movie init %1 %2").arg(index).arg(firstName(m, index));
        return std::make_shared<FakeMovie>(this);
    });
    ZRMusicWindowController::setMaker([this](const QList<ZRFileModelPtr> &m, int64_t index) {
        lastModels = m;
        events << QString("music init %1 %2").arg(index).arg(firstName(m, index));
        return std::make_shared<FakeMusic>(this);
    });
    ZRNewPhotoController::setMaker([this] {
        events << "photo init";
        // Kept here as well as returned, so the test can reach the controller even if the code
        // under test lets go of it.
        lastPhotoController = std::make_shared<FakePhoto>(this);
        return lastPhotoController;
    });
    ZRPhotoShowWindowController::setMaker([this] {
        events << "photo window init";
        return std::make_shared<FakePhotoWindow>(this);
    });
    ZRPhotoFileManager::setSharePhotoManager(m_manager.get());
}
// The body runs before the members are destroyed, so the shared photo manager is cleared while
// m_manager still exists.
FakeViewers::~FakeViewers() {
    ZRMoviePlayerWindowController::setMaker({});
    ZRMusicWindowController::setMaker({});
    ZRNewPhotoController::setMaker({});
    ZRPhotoShowWindowController::setMaker({});
    ZRPhotoFileManager::setSharePhotoManager(nullptr);
}

// ---- password alert and share window ----

namespace {
class FakeAlert final : public QVPasswordAlert {
  public:
    explicit FakeAlert(FakePasswordAlerts *owner) : m_owner(owner) {}
    void passwordBeginSheetModalForWindowCompletionHandler(QVPasswordAlertCompletion completion) override {
        // The texts and buttons are copied as they stand when the alert is shown; later changes to
        // the alert do not reach the record.
        m_owner->shown.append({messageText(), buttons(), asksExistingPassword(), errorText()});
        // Used once the script has run out, so an unscripted alert is still answered and the code
        // waiting on it does not hang.
        QPair<int64_t, QString> a{1001, QStringLiteral("")};
        // Answers are used up in the order alerts are shown, not in the order they are delivered.
        if (!m_owner->answers.isEmpty()) a = m_owner->answers.takeFirst();
        // The block holds the answer and the completion but not the alert, so the caller may
        // release the alert before the answer arrives.
        plat::MainQueue::post([a, completion = std::move(completion)] {
            if (completion) completion(a.first, a.second);
        });
    }

  private:
    FakePasswordAlerts *m_owner;
};

class FakeShare final : public QVShareViewController {
  public:
    explicit FakeShare(FakeShareWindows *owner) : m_owner(owner) {}
    // One entry is added per call, so an empty array is recorded too.
    void setupSharedFilesWithArray(const QList<QVFileInfoPtr> &array) override {
        m_owner->shared.append(array);
    }

  private:
    FakeShareWindows *m_owner;
};
}  // namespace

FakePasswordAlerts::FakePasswordAlerts() {
    // A new alert is made for each request, while the script and the record stay with this owner
    // across all of them.
    QVPasswordAlert::setMaker([this] { return std::make_shared<FakeAlert>(this); });
}
FakePasswordAlerts::~FakePasswordAlerts() {
    QVPasswordAlert::setMaker({});
}

FakeShareWindows::FakeShareWindows() {
    QVShareViewController::setMaker([this] { return std::make_shared<FakeShare>(this); });
}
FakeShareWindows::~FakeShareWindows() {
    QVShareViewController::setMaker({});
}
