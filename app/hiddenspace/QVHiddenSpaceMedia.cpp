/*
 * Turns a double-clicked entry of the hidden folder into an open viewer: the other kinds close, a
 * timer runs, and the window then gets models built from the folder's list. That list is read
 * afresh at each request, so the positions exchanged with the photo viewer count pictures only and
 * shift when one is removed. The viewers come back through the delegate methods for counts,
 * models, subtitles, deletes and downloads. The closing notifications and newShowVCWillClose drop
 * the window references, and an empty reference is what makes the next opening build a new window.
 */
#include "hiddenspace/QVHiddenSpaceMedia.h"

#include "QVNotifications.h"
#include "files/logic/QVSubtitleSource.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "tools/QVFileManager.h"

namespace {
// Path and bucket must both agree. A null on either side never matches, so a search over the list
// simply keeps its default position.
bool sameEntry(const QVFileInfoPtr &a, const QVFileInfoPtr &b) {
    return a && b && a->path == b->path && a->userId == b->userId;
}
// Whether the viewer's model shows that entry: names are unique within the folder, and the address
// (path and bucket) must agree when there is one.
bool shows(const ZRFileModelPtr &model, const QVFileInfoPtr &e) {
    return model && e && model->name == e->name &&
           (model->path.isEmpty() || model->path == QVFileManager::qvFormatResultPath(e->path, e->userId));
}
}  // namespace

QVHiddenSpaceMedia::QVHiddenSpaceMedia(QVFileListModel *model, std::function<void(const QString &)> notice,
                                       std::function<void(const QList<QVFileInfoPtr> &)> download,
                                       QObject *parent)
    : QObject(parent), m_model(model), m_notice(std::move(notice)), m_download(std::move(download)) {
    auto &center = plat::NotificationCenter::defaultCenter();
    // Registers one handler for main-thread delivery and keeps its token in m_observers. The
    // handlers capture `this`, so the tokens must be gone before the object is taken apart.
    auto on = [&](const char *name, std::function<void()> handle) {
        m_observers.push_back(center.addObserver(
            QString::fromLatin1(name), this, [handle](const plat::Notification &) { handle(); },
            plat::Delivery::Main));
    };
    on(kNotif_ZRMPMoviePlaybackErrorNotification, [this] {
        if (m_notice) m_notice(QStringLiteral("QV_Video_Remind_Failed"));
    });
    // With the reference dropped, the next video makes a new window instead of calling
    // playMovies() on the closed one; music works the same way.
    on(kNotif_ZRMoviePlayerDidCloseNotification, [this] { m_movie.reset(); });
    on(kNotif_ZRMusicPlayerDidCloseNotification, [this] { m_music.reset(); });
    on(kNotif_ZRMusicPlaybackErrorNotification, [] {
        PLAT_LOG(::plat::LogLevel::Info, "QV_APP", QStringLiteral("ZRMusicPlaybackErrorNotification"));
    });
    // Nothing of the hidden space stays open after the session ends.
    on(kNotif_com_qvNas_UserLogout, [this] { resetShowPlayerWithType(3); });
}

QVHiddenSpaceMedia::~QVHiddenSpaceMedia() {
    // The observers go first, so that no notification reaches a handler while the viewers are
    // being let go. Type 3 then also drops an opening that is still waiting for its timer.
    m_observers.clear();
    resetShowPlayerWithType(3);
}

ZRFileModelPtr QVHiddenSpaceMedia::videoModel(const QVFileInfoPtr &entry) const {
    auto m = std::make_shared<ZRFileModel>();
    m->path = QVFileManager::qvFormatResultPath(entry->path, entry->userId);
    m->name = entry->name;
    m->fileType = ZRFileModelMovie;
    return m;
}

ZRFileModelPtr QVHiddenSpaceMedia::musicModel(const QVFileInfoPtr &entry) {
    auto m = std::make_shared<ZRFileModel>();
    m->path = QVFileManager::qvFormatResultPath(entry->path, entry->userId);
    m->name = entry->name;
    m->fileType = ZRFileModelMusic;
    return m;
}

// The path is formatted just as shows() formats it, which lets a delete or a download find the
// entry again from the model the viewer hands back. The entry must not be null.
ZRFileModelPtr QVHiddenSpaceMedia::photoModel(const QVFileInfoPtr &entry) {
    auto m = std::make_shared<ZRFileModel>();
    m->path = QVFileManager::qvFormatResultPath(entry->path, entry->userId);
    m->name = entry->name;
    m->fileType = ZRFileModelPhoto;
    // No cache name: the viewer keeps hidden pictures in memory only, never in the shared photo cache.
    m->storageName.clear();
    m->ipAddress = QStringLiteral("127.0.0.1");
    m->portValue = kPhotoPort;
    return m;
}

// Positions in this list are not rows of the folder: with a folder, picture A, a video and picture
// B, A is 0 and B is 1. The result is empty once the list model has been destroyed.
QList<QVFileInfoPtr> QVHiddenSpaceMedia::photoEntries() const {
    QList<QVFileInfoPtr> out;
    if (!m_model) return out;
    for (int r = 0; r < m_model->entryCount(); ++r)
        if (const QVFileInfoPtr e = m_model->entry(r); e && !e->isFolder && e->type == 3) out << e;
    return out;
}

QList<QVFileInfoPtr> QVHiddenSpaceMedia::musicEntries() const {
    QList<QVFileInfoPtr> out;
    if (!m_model) return out;
    for (int r = 0; r < m_model->entryCount(); ++r)
        if (const QVFileInfoPtr e = m_model->entry(r); e && !e->isFolder && e->type == 2) out << e;
    return out;
}

// Each flag is true unless the type names its own kind. For type 1, music (1 != 2) and photo (1 !=
// 0) are true and video (1 != 1) is false, so an open movie window stays for reuse. Type 3 equals
// none of the three, so everything closes.
void QVHiddenSpaceMedia::resetShowPlayerWithType(uint64_t type) {
    if (type > 3) return;
    const bool music = type != 2;
    const bool photo = type != 0;
    const bool video = type != 1;
    if (music) m_music.reset();
    if (photo && m_photoWindow) {
        // close_() has to come before the references are dropped. Should newShowVCWillClose run
        // inside it, both members are already empty and the resets do nothing.
        m_photoWindow->close_();
        m_photoWindow.reset();
        m_photoController.reset();
    }
    if (video) m_movie.reset();
    if (type == 3) m_openTimer = {};  // a viewer about to open stays shut
}

// Entry types and closing codes are numbered differently: a video is 1 in both and music 2 in
// both, but a picture is type 3 and closes with 0, since 3 would shut its own viewer too. Folders
// and other types return false before anything is closed or scheduled.
bool QVHiddenSpaceMedia::openEntry(const QVFileInfoPtr &entry) {
    if (!entry || entry->isFolder) return false;
    uint64_t closing = 0;
    std::function<void()> show;
    switch (entry->type) {
        case 1:
            closing = 1;
            show = [this, entry] { showVedioWindowWithFileInfo(entry); };
            break;
        case 2:
            closing = 2;
            show = [this, entry] { showMusicWindowWithCurrentFileInfo(entry); };
            break;
        case 3:
            closing = 0;
            show = [this, entry] { showPhotoWindowWithFileInfo(entry); };
            break;
        default:
            return false;
    }
    resetShowPlayerWithType(closing);
    // The closure shares ownership of the entry, so the entry survives the delay even if the list
    // changes. The new handle replaces the previous one, so a second opening within the delay
    // takes the place of the first.
    m_openTimer = plat::Scheduler::current().after(kOpenDelayMs, this, std::move(show));
    return true;
}

void QVHiddenSpaceMedia::showVedioWindowWithFileInfo(const QVFileInfoPtr &entry) {
    const QList<ZRFileModelPtr> models{videoModel(entry)};
    // A window still open only gets a new play list; its delegate was set when it was made. A new
    // window gets the delegate before it is shown, so that a subtitle request already has a
    // receiver.
    if (m_movie) {
        m_movie->playMovies(models, 0);
        return;
    }
    m_movie = ZRMoviePlayerWindowController::initWithMovies(models, 0);
    if (!m_movie) return;
    m_movie->setPlayerDelegate(this);
    m_movie->showWindow_();
}

void QVHiddenSpaceMedia::showMusicWindowWithCurrentFileInfo(const QVFileInfoPtr &entry) {
    // The play list is taken when the timer fires, not at the double click. With songs a, b and c
    // and c opened, index becomes 2; a song that left the list meanwhile leaves it at 0.
    const QList<QVFileInfoPtr> list = musicEntries();
    int64_t index = 0;
    QList<ZRFileModelPtr> models;
    for (int i = 0; i < list.size(); ++i) {
        if (sameEntry(list[i], entry)) index = i;
        models << musicModel(list[i]);
    }
    if (m_music) {
        m_music->playMusics(models, index);
        return;
    }
    m_music = ZRMusicWindowController::initWithMusics(models, index);
    if (m_music) m_music->showWindow_();
}

// Unlike the movie and music windows, this one is made anew for each opening. The delegate must be
// in place before showWithIndex(), because the count and the models come from the delegate methods
// below.
void QVHiddenSpaceMedia::showPhotoWindowWithFileInfo(const QVFileInfoPtr &entry) {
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

void QVHiddenSpaceMedia::moviePlayerRequestSubtitleWithModel(const ZRFileModelPtr &,
                                                             ZRSubtitleCompleteBlock completeBlock) {
    // All rows are handed to the snapshot, not just those of one type. If the list is gone, load()
    // still gets the completion block, with no entries.
    QList<QVFileInfoPtr> entries;
    if (m_model)
        for (int r = 0; r < m_model->entryCount(); ++r) entries << m_model->entry(r);
    // Taken here, on the main thread: the worker reads only this snapshot.
    const auto items = QVSubtitleSource::snapshot(entries, [](const QVFileInfoPtr &e) {
        return QVFileManager::qvFormatResultPath(e->path, e->userId);
    });
    QVSubtitleSource::load(items, std::move(completeBlock));
}

int64_t QVHiddenSpaceMedia::numberOfPhotosInNewShowVC(ZRNewPhotoController *) {
    return photoEntries().size();
}

// The count and this lookup share one filter, so an index below the count holds until the list
// changes; one outside it gives null.
ZRFileModelPtr QVHiddenSpaceMedia::newShowVCFileModelForIndex(ZRNewPhotoController *, int64_t index) {
    const QList<QVFileInfoPtr> photos = photoEntries();
    if (index < 0 || index >= photos.size()) return nullptr;
    return photoModel(photos[int(index)]);
}

void QVHiddenSpaceMedia::newShowVCConformDeleteBtnDidClickedWithIndex(
    ZRNewPhotoController *, int64_t index, std::function<void(bool)> deleteResultBlock) {
    // The position is turned into an entry at once, so later changes of the list cannot redirect
    // the delete. An index out of range starts nothing, and the result block is not called.
    const QList<QVFileInfoPtr> photos = photoEntries();
    if (index < 0 || index >= photos.size()) return;
    deletePhoto(photos[int(index)], std::move(deleteResultBlock));
}

void QVHiddenSpaceMedia::newShowVCConformDeleteModel(ZRNewPhotoController *, int64_t,
                                                     const ZRFileModelPtr &model,
                                                     std::function<void(bool)> deleteResultBlock) {
    // The picture shown, found by its address (path and bucket), not by a position that may have moved.
    if (!model) return;
    for (const QVFileInfoPtr &e : photoEntries())
        if (shows(model, e)) return deletePhoto(e, std::move(deleteResultBlock));
}

void QVHiddenSpaceMedia::deletePhoto(const QVFileInfoPtr &photo,
                                     std::function<void(bool)> deleteResultBlock) {
    // The listener belongs to the operation, so it may hold it only weakly; a shared pointer there
    // would keep both alive in a circle. m_photoDeletes is the owning reference.
    auto op = QVOperateDeleteManage::create();
    m_photoDeletes.append(op);  // held until it ends
    std::weak_ptr<QVOperateDeleteManage> weakOp = op;
    QPointer<QVHiddenSpaceMedia> self(this);
    op->setTaskOperateListener(
        [self, photo, weakOp, deleteResultBlock](const QVNasTaskOperateStatusInfoPtr &s) {
            // Status 4 removes the entry and reports true, status 3 leaves the list alone and
            // reports false. A null or any other status is passed over and the operation stays
            // held.
            if (!s || (s->status != 3 && s->status != 4)) return;
            // Off the list before the viewer hears of it, so that its count already excludes the picture.
            if (self && s->status == 4 && self->m_model)
                self->m_model->removeEntry(photo->path, photo->userId);
            if (deleteResultBlock) deleteResultBlock(s->status == 4);
            // The release waits for a later turn of the main queue, because the listener is still
            // running inside the operation and dropping the last reference could destroy it under
            // its own call. self is tested again since the object may go in between.
            if (self)
                plat::MainQueue::post(self.data(), [self, weakOp] {
                    if (self)
                        if (auto o = weakOp.lock()) self->m_photoDeletes.removeAll(o);
                });
        },
        {});
    op->startDeleteFiles({photo}, {});
}

void QVHiddenSpaceMedia::newShowVCDownLoadBtnDidClickedWithIndex(ZRNewPhotoController *, int64_t index,
                                                                 const ZRFileModelPtr &model) {
    // Hidden pictures are not in the photo cache: the picture is downloaded from the device instead.
    const QList<QVFileInfoPtr> photos = photoEntries();
    QVFileInfoPtr photo;
    // The picture shown wins over the index, which serves only when the model is null or matches
    // no entry.
    for (const QVFileInfoPtr &e : photos)
        if (shows(model, e)) photo = e;
    if (!photo && index >= 0 && index < photos.size()) photo = photos[int(index)];
    if (photo && m_download) m_download({photo});
}

void QVHiddenSpaceMedia::newShowVCWillClose(ZRNewPhotoController *) {
    // The viewer is still in its own call: it is let go once that has returned.
    ZRPhotoShowWindowControllerPtr window = std::move(m_photoWindow);
    ZRNewPhotoControllerPtr controller = std::move(m_photoController);
    m_photoWindow.reset();
    m_photoController.reset();
    // The empty closure only carries the two references until the queue is done with it. The
    // members are empty already, so an opening before then makes a fresh window.
    plat::MainQueue::post(this, [window, controller] {});
}
