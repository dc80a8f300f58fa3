#include "operations/QVMediaOpener.h"

#include <QScopedValueRollback>

#include "QVNotifications.h"
#include "jobs/QVFolderChanges.h"
#include "operations/QVOperateDeleteBase.h"
#include "operations/QVSubtitleSource.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "tools/QVFileManager.h"
#include "tools/QVFileType.h"
#include "tools/QVResultCodes.h"

namespace {
bool sameEntry(const QVFileInfoPtr &a, const QVFileInfoPtr &b) {
    return a && b && a->path == b->path && a->userId == b->userId;
}
// The entry's stream address, in its own bucket.
QString addressOf(const QVFileInfoPtr &e) {
    return QVFileManager::qvFormatResultPath(e->path, e->userId);
}
// Whether the viewer's model shows that entry: names are unique within the folder, and the address
// (path and bucket) must agree when there is one.
bool shows(const ZRFileModelPtr &model, const QVFileInfoPtr &e) {
    return model && e && model->name == e->name && (model->path.isEmpty() || model->path == addressOf(e));
}
}  // namespace

QVMediaOpener::QVMediaOpener(Source source, QObject *parent) : QObject(parent), m_source(std::move(source)) {
    // Each list hears of its own players only: several lists (and the hidden space) may have one open.
    auto &center = plat::NotificationCenter::defaultCenter();
    auto on = [&](const char *name, std::function<void(const QVariant &)> handle) {
        m_observers.push_back(center.addObserver(
            QString::fromLatin1(name), this, [handle](const plat::Notification &n) { handle(n.object); },
            plat::Delivery::Main));
    };
    on(kNotif_ZRMPMoviePlaybackErrorNotification, [this](const QVariant &from) {
        if (!isOwn(m_movie, from)) return;
        if (m_source.notice) m_source.notice(QStringLiteral("QV_Video_Remind_Failed"));
    });
    // A closed player is let go: the next file of its kind opens a new window.
    on(kNotif_ZRMoviePlayerDidCloseNotification, [this](const QVariant &from) {
        if (m_movie && isOwn(m_movie, from)) m_movie.reset();
    });
    on(kNotif_ZRMusicPlayerDidCloseNotification, [this](const QVariant &from) {
        if (m_music && isOwn(m_music, from)) m_music.reset();
    });
    // The music player says the failure in its own title.
    on(kNotif_ZRMusicPlaybackErrorNotification, [this](const QVariant &from) {
        if (isOwn(m_music, from))
            PLAT_LOG(::plat::LogLevel::Info, "QV_APP", QStringLiteral("ZRMusicPlaybackErrorNotification"));
    });
    // Nothing a list opened stays open after the session ends.
    on(kNotif_com_qvNas_UserLogout, [this](const QVariant &) { closeViewers(Closing::All); });
}

template <typename Window>
bool QVMediaOpener::isOwn(const std::shared_ptr<Window> &window, const QVariant &from) const {
    if (!from.isValid()) return true;  // a notification without its player: every list takes it
    if (m_showing) return true;        // said while the window is being made or handed its file
    return window && window->isSourceOf(from);
}

QVMediaOpener::~QVMediaOpener() {
    m_observers.clear();
    if (m_source.hiddenSpace) closeViewers(Closing::All);
}

ZRFileModelPtr QVMediaOpener::modelFor(const QVFileInfoPtr &entry, int64_t viewerKind) const {
    auto m = std::make_shared<ZRFileModel>();
    m->path = addressOf(entry);
    m->name = entry->name;
    m->fileType = viewerKind;
    if (viewerKind != ZRFileModelPhoto) return m;
    if (!m_source.hiddenSpace) {
        m->storageName = entry->cacheName();
    } else {
        // No cache name: the viewer keeps hidden pictures in memory only, never in the shared photo cache.
        m->storageName.clear();
        m->ipAddress = QStringLiteral("127.0.0.1");
        m->portValue = kHiddenPhotoPort;
    }
    return m;
}

QList<QVFileInfoPtr> QVMediaOpener::entriesOfType(int64_t type) const {
    QList<QVFileInfoPtr> out;
    if (!m_source.entries) return out;
    for (const QVFileInfoPtr &e : m_source.entries())
        if (e && !e->isFolder && e->type == type) out << e;
    return out;
}

QList<QVFileInfoPtr> QVMediaOpener::photoEntries() const {
    return entriesOfType(QVFileTypePicture);
}

QList<QVFileInfoPtr> QVMediaOpener::musicEntries() const {
    return entriesOfType(QVFileTypeMusic);
}

void QVMediaOpener::closeViewers(Closing closing) {
    if (closing != Closing::ForMusic) m_music.reset();
    if (closing != Closing::ForPicture && m_photoWindow) {
        m_photoWindow->close_();
        m_photoWindow.reset();
        m_photoController.reset();
    }
    if (closing != Closing::ForVideo) m_movie.reset();
    if (closing == Closing::All) m_openTimer = {};  // a viewer about to open stays shut
}

bool QVMediaOpener::openEntry(const QVFileInfoPtr &entry) {
    if (!entry || entry->isFolder) return false;
    Closing closing = Closing::All;
    std::function<void()> show;
    switch (entry->type) {
        case QVFileTypeVideo:
            closing = Closing::ForVideo;
            show = [this, entry] { showVideo(entry); };
            break;
        case QVFileTypeMusic:
            closing = Closing::ForMusic;
            show = [this, entry] { showMusic(entry); };
            break;
        case QVFileTypePicture:
            closing = Closing::ForPicture;
            show = [this, entry] { showPhoto(entry); };
            break;
        default:
            return false;
    }
    closeViewers(closing);
    m_openTimer = plat::Scheduler::current().after(kOpenDelayMs, this, std::move(show));
    return true;
}

void QVMediaOpener::showVideo(const QVFileInfoPtr &entry) {
    const QList<ZRFileModelPtr> models{modelFor(entry, ZRFileModelMovie)};
    const QScopedValueRollback showing(m_showing, true);
    if (m_movie) {
        m_movie->playMovies(models, 0);
        return;
    }
    m_movie = ZRMoviePlayerWindowController::initWithMovies(models, 0);
    if (!m_movie) return;
    m_movie->setPlayerDelegate(this);
    m_movie->showWindow_();
}

void QVMediaOpener::showMusic(const QVFileInfoPtr &entry) {
    const QList<QVFileInfoPtr> list = musicEntries();
    int64_t index = 0;
    QList<ZRFileModelPtr> models;
    for (int i = 0; i < list.size(); ++i) {
        if (sameEntry(list[i], entry)) index = i;
        models << modelFor(list[i], ZRFileModelMusic);
    }
    const QScopedValueRollback showing(m_showing, true);
    if (m_music) {
        m_music->playMusics(models, index);
        return;
    }
    m_music = ZRMusicWindowController::initWithMusics(models, index);
    if (m_music) m_music->showWindow_();
}

void QVMediaOpener::showPhoto(const QVFileInfoPtr &entry) {
    if (m_photoWindow) m_photoWindow->close_();
    m_photoController.reset();
    m_photoWindow = ZRPhotoShowWindowController::initWithPhotoShowWindow();
    if (!m_photoWindow) return;
    m_photoController = ZRNewPhotoController::create();
    if (!m_photoController) return;
    m_photoController->setPhotoVCDelegate(this);
    m_photoWindow->setContentViewController(m_photoController);
    m_photoWindow->showWindow_();
    const QList<QVFileInfoPtr> photos = photoEntries();
    int64_t index = 0;
    for (int i = 0; i < photos.size(); ++i)
        if (sameEntry(photos[i], entry)) index = i;
    m_photoController->showWithIndex(index);
}

void QVMediaOpener::moviePlayerRequestSubtitleWithModel(const ZRFileModelPtr &,
                                                        ZRSubtitleCompleteBlock completeBlock) {
    const QList<QVFileInfoPtr> entries = m_source.entries ? m_source.entries() : QList<QVFileInfoPtr>{};
    // Taken here, on the main thread: the worker reads only this snapshot.
    const auto items = QVSubtitleSource::snapshot(entries, addressOf);
    QVSubtitleSource::load(items, std::move(completeBlock));
}

int64_t QVMediaOpener::numberOfPhotosInNewShowVC(ZRNewPhotoController *) {
    return photoEntries().size();
}

ZRFileModelPtr QVMediaOpener::newShowVCFileModelForIndex(ZRNewPhotoController *, int64_t index) {
    const QList<QVFileInfoPtr> photos = photoEntries();
    if (index < 0 || index >= photos.size()) return nullptr;
    return modelFor(photos[int(index)], ZRFileModelPhoto);
}

void QVMediaOpener::newShowVCConformDeleteBtnDidClickedWithIndex(
    ZRNewPhotoController *, int64_t index, std::function<void(bool)> deleteResultBlock) {
    const QList<QVFileInfoPtr> photos = photoEntries();
    if (index < 0 || index >= photos.size()) return;
    deletePhoto(photos[int(index)], std::move(deleteResultBlock));
}

void QVMediaOpener::newShowVCConformDeleteModel(ZRNewPhotoController *, int64_t, const ZRFileModelPtr &model,
                                                std::function<void(bool)> deleteResultBlock) {
    // The picture shown, found by its address (path and bucket), not by a position that may have moved.
    if (!model) return;
    for (const QVFileInfoPtr &e : photoEntries())
        if (shows(model, e)) return deletePhoto(e, std::move(deleteResultBlock));
}

void QVMediaOpener::deletePhoto(const QVFileInfoPtr &photo, std::function<void(bool)> deleteResultBlock) {
    QVJob *job = qvMakeDeleteJob({photo}, {});
    // The job announces the picture's folder, whichever way it ends: every open list of it follows.
    QPointer<QVMediaOpener> self(this);
    connect(job, &QVJob::result, job, [self, photo, deleteResultBlock](qint64 code, const QString &) {
        // Off the list before the viewer hears of it, so that its count already excludes the picture.
        if (self && code == kQVSuccessCode && self->m_source.removeEntry) self->m_source.removeEntry(photo);
        if (deleteResultBlock) deleteResultBlock(code == kQVSuccessCode);
    });
    job->start();
}

void QVMediaOpener::newShowVCDownLoadBtnDidClickedWithIndex(ZRNewPhotoController *sender, int64_t index,
                                                            const ZRFileModelPtr &model) {
    if (!m_source.hiddenSpace) {
        // Said on the viewer, where the user looks, not on the window behind it.
        ZRPhotoFileManager::sharePhotoManager().copyImageDataFromCacheDirToDownloadsDir(
            model, sender ? sender->noticeView() : nullptr);
        return;
    }
    // Hidden pictures are not in the photo cache: the picture is downloaded from the device instead.
    const QList<QVFileInfoPtr> photos = photoEntries();
    QVFileInfoPtr photo;
    for (const QVFileInfoPtr &e : photos)
        if (shows(model, e)) photo = e;
    if (!photo && index >= 0 && index < photos.size()) photo = photos[int(index)];
    if (photo && m_source.download) m_source.download({photo});
}

void QVMediaOpener::newShowVCWillClose(ZRNewPhotoController *) {
    // The viewer is still in its own call: it is let go once that has returned.
    ZRPhotoShowWindowControllerPtr window = std::move(m_photoWindow);
    ZRNewPhotoControllerPtr controller = std::move(m_photoController);
    m_photoWindow.reset();
    m_photoController.reset();
    plat::MainQueue::post(this, [window, controller] {});
}
