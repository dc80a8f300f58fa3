// Pictures, music and videos of one hidden-space folder opened in the program's viewers: at most one viewer
// kind at a time (opening one closes the others), a second later than the double click; the photo viewer's
// data source, its delete found by the shown picture's path and bucket; the subtitle files beside a movie
// from the folder's own list. Logging out closes every viewer. Pictures of the hidden space are never
// written to the shared photo cache; the viewer's download goes through the transfer queue instead.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "files/logic/QVFileListModel.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "players/logic/ZRMediaViewers.h"
#include "transfers/logic/QVOperateDeleteBase.h"

class QVHiddenSpaceMedia final : public QObject, public ZRMoviePlayerDelegate, public ZRNewPhotoVCDelegate {
    Q_OBJECT
  public:
    static constexpr int64_t kOpenDelayMs = 1000;
    static constexpr int32_t kPhotoPort = 13228;

    // `model` is the browser's list; `notice` shows a text key; `download` queues entries for download.
    QVHiddenSpaceMedia(QVFileListModel *model, std::function<void(const QString &key)> notice,
                       std::function<void(const QList<QVFileInfoPtr> &)> download, QObject *parent = nullptr);
    ~QVHiddenSpaceMedia() override;

    // Opens a picture, music or video entry in its viewer a second later (the other kinds close at once);
    // false for any other entry.
    bool openEntry(const QVFileInfoPtr &entry);
    // 0 a picture is about to open, 1 a video, 2 music, 3 logout (all close); other values nothing.
    void resetShowPlayerWithType(uint64_t type);

    // The models handed to the viewers.
    ZRFileModelPtr videoModel(const QVFileInfoPtr &entry) const;
    static ZRFileModelPtr musicModel(const QVFileInfoPtr &entry);
    static ZRFileModelPtr photoModel(const QVFileInfoPtr &entry);
    QList<QVFileInfoPtr> photoEntries() const;
    QList<QVFileInfoPtr> musicEntries() const;

    // ZRMoviePlayerDelegate
    void moviePlayerRequestSubtitleWithModel(const ZRFileModelPtr &model,
                                             ZRSubtitleCompleteBlock completeBlock) override;
    // ZRNewPhotoVCDelegate
    int64_t numberOfPhotosInNewShowVC(ZRNewPhotoController *sender) override;
    ZRFileModelPtr newShowVCFileModelForIndex(ZRNewPhotoController *sender, int64_t index) override;
    void newShowVCConformDeleteBtnDidClickedWithIndex(ZRNewPhotoController *sender, int64_t index,
                                                      std::function<void(bool)> deleteResultBlock) override;
    void newShowVCConformDeleteModel(ZRNewPhotoController *sender, int64_t index, const ZRFileModelPtr &model,
                                     std::function<void(bool)> deleteResultBlock) override;
    void newShowVCDownLoadBtnDidClickedWithIndex(ZRNewPhotoController *sender, int64_t index,
                                                 const ZRFileModelPtr &model) override;
    void newShowVCWillClose(ZRNewPhotoController *sender) override;

    const ZRMoviePlayerWindowControllerPtr &movieWindowController() const { return m_movie; }
    const ZRMusicWindowControllerPtr &musicWindowController() const { return m_music; }
    const ZRPhotoShowWindowControllerPtr &photoShowVCWindow() const { return m_photoWindow; }

  private:
    void showVedioWindowWithFileInfo(const QVFileInfoPtr &entry);
    void showMusicWindowWithCurrentFileInfo(const QVFileInfoPtr &entry);
    void showPhotoWindowWithFileInfo(const QVFileInfoPtr &entry);
    void deletePhoto(const QVFileInfoPtr &photo, std::function<void(bool)> deleteResultBlock);

    QPointer<QVFileListModel> m_model;
    std::function<void(const QString &)> m_notice;
    std::function<void(const QList<QVFileInfoPtr> &)> m_download;
    ZRMoviePlayerWindowControllerPtr m_movie;
    ZRMusicWindowControllerPtr m_music;
    ZRPhotoShowWindowControllerPtr m_photoWindow;
    ZRNewPhotoControllerPtr m_photoController;
    QList<QVOperateDeleteManagePtr> m_photoDeletes;
    plat::TimerHandle m_openTimer;
    std::vector<plat::ObserverToken> m_observers;
};
