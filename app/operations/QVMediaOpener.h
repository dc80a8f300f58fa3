// Pictures, music and videos of one file list opened in the program's viewers, for the file browser and
// the hidden space alike: at most one viewer kind at a time (opening one closes the others), a second
// later than the double click; the photo viewer's data source, its delete found by the shown picture's
// address (path and bucket); the subtitle files beside a movie from the list's own entries. Every entry
// is addressed in its own bucket.
// In both spaces a video that fails to play is told through `notice`, a player window that closed is let
// go (the next file of its kind opens a new one), and logging out closes every viewer; each list hears of
// the players it opened only. In the hidden space (`hiddenSpace`), pictures are never written to the
// shared photo cache (the viewer keeps them in memory and its download goes through `download`).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "model/QVFileInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "players/logic/ZRMediaViewers.h"

class QVMediaOpener final : public QObject, public ZRMoviePlayerDelegate, public ZRNewPhotoVCDelegate {
  public:
    static constexpr int64_t kOpenDelayMs = 1000;
    static constexpr int32_t kHiddenPhotoPort = 13228;

    // What closeViewers closes around: the viewer about to open keeps its own kind.
    enum class Closing : uint64_t { ForPicture = 0, ForVideo = 1, ForMusic = 2, All = 3 };

    struct Source {
        // The list's entries in row order, as they are now (folders included; a leading public-space
        // row left out).
        std::function<QList<QVFileInfoPtr>()> entries;
        // A picture deleted from the viewer is gone from the device: take it off the list.
        std::function<void(const QVFileInfoPtr &)> removeEntry;
        bool hiddenSpace = false;
        // A text key to show over the list.
        std::function<void(const QString &key)> notice;
        // Hidden space only: entries to queue for download.
        std::function<void(const QList<QVFileInfoPtr> &)> download;
    };

    explicit QVMediaOpener(Source source, QObject *parent = nullptr);
    ~QVMediaOpener() override;

    // Opens a picture, music or video entry in its viewer a second later (the other kinds close at once);
    // false for any other entry (nothing opens, nothing closes).
    bool openEntry(const QVFileInfoPtr &entry);
    // Closes the viewers that must not stay beside the one about to open; All also keeps one about to
    // open shut.
    void closeViewers(Closing closing);

    // The photo and music entries of the list, in row order, as they are now.
    QList<QVFileInfoPtr> photoEntries() const;
    QList<QVFileInfoPtr> musicEntries() const;
    // The model a viewer gets for an entry (a ZRFileModel kind: picture, movie or music).
    ZRFileModelPtr modelFor(const QVFileInfoPtr &entry, int64_t viewerKind) const;

    // ZRMoviePlayerDelegate: the subtitle files beside the movie (see QVSubtitleSource).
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
    bool newShowVCShowsHiddenSpace(ZRNewPhotoController *) override { return m_source.hiddenSpace; }

    // What is open now (tests, gallery).
    const ZRMoviePlayerWindowControllerPtr &movieWindowController() const { return m_movie; }
    const ZRMusicWindowControllerPtr &musicWindowController() const { return m_music; }
    const ZRPhotoShowWindowControllerPtr &photoShowVCWindow() const { return m_photoWindow; }

  private:
    QList<QVFileInfoPtr> entriesOfType(int64_t type) const;
    void showVideo(const QVFileInfoPtr &entry);
    void showMusic(const QVFileInfoPtr &entry);
    void showPhoto(const QVFileInfoPtr &entry);
    void deletePhoto(const QVFileInfoPtr &photo, std::function<void(bool)> deleteResultBlock);
    // Whether a player notification with `from` (its player, or none) is about `window`.
    template <typename Window>
    bool isOwn(const std::shared_ptr<Window> &window, const QVariant &from) const;

    Source m_source;
    ZRMoviePlayerWindowControllerPtr m_movie;
    ZRMusicWindowControllerPtr m_music;
    ZRPhotoShowWindowControllerPtr m_photoWindow;
    ZRNewPhotoControllerPtr m_photoController;
    plat::TimerHandle m_openTimer;
    bool m_showing = false;  // a player window is being made or handed its files
    std::vector<plat::ObserverToken> m_observers;
};
