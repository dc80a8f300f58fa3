// The movie player: one movie at a time in a window of its own, streamed from the device's signed stream
// address (or a local file), with the title and control bars, the input overlay, the subtitle panel, a
// loading spinner and an end picture. It keeps the display awake while a movie plays and reports to the
// file views through notifications.
#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "players/MediaPlayer.h"
#include "players/logic/ZRMediaViewers.h"

class ZRPlayerTitleBar;
class ZRPlayerControlBar;
class ZRListenMouseView;
class ZRSubtitleBar;
class ZRVideoView;
class QVCircularIndicator;
class QLabel;
class QAbstractButton;

class ZRMoviePlayerController final : public QWidget {
    Q_OBJECT
  public:
    explicit ZRMoviePlayerController(QWidget *parent = nullptr);
    ~ZRMoviePlayerController() override;

    void setPlayMoives(const QList<ZRFileModelPtr> &movies) { m_playMoives = movies; }
    void setMovieIndex(int64_t index) { m_movieIndex = index; }
    void setMyDelegate(ZRMoviePlayerDelegate *delegate) { m_myDelegate = delegate; }

    void play();
    void openPlayer(const QUrl &url);
    void changePlayerStat();
    void seekBack();
    void seekForward();
    void listenedKeyDownEvent(uint16_t keyCode);
    void closePlayer();
    void windowWillClose();
    void windowWillEnterOrExitFullScreen();
    static QSizeF getSuitableSize(QSizeF view, QSizeF video);
    static bool isStream(const QString &text);

    // State, for the window and tests.
    MediaPlayer *player() const { return m_player.get(); }
    bool isLoading() const { return m_isLoading; }
    bool isPlayError() const { return m_isPlayError; }
    bool endPictureShown() const;
    // The end picture's play symbol: a click plays the movie again from its start.
    QAbstractButton *replayButton() const { return m_replayButton; }
    void replay();
    ZRPlayerTitleBar *playTitleBar() const { return m_titleBar; }
    ZRPlayerControlBar *playControlBar() const { return m_controlBar; }
    ZRListenMouseView *listenMouseView() const { return m_listen; }
    ZRSubtitleBar *subtitleBar() const { return m_subtitleBar; }
    ZRVideoView *videoView() const { return m_videoView; }
    static constexpr double volumeStep = 0.05;

  protected:
    void resizeEvent(QResizeEvent *) override;

  private:
    ZRFileModelPtr currentEntry() const;
    void adopt(MediaPlayerPtr player);
    void start(const QUrl &url);
    void stateChanged(MediaPlayerState s);
    void timeChanged(int64_t ms);
    void dropPlayer();
    void mediaBegin(const QString &path);
    void mediaEnd();
    void showLoadingView();
    void hiddenLoadingView();
    void loadPlayOverView();
    void placeReplayButton();
    void resizePlayerViewSize();
    void layoutBars();
    void afterSeek();
    void showBars(bool on);

    QList<ZRFileModelPtr> m_playMoives;
    int64_t m_movieIndex = 0;
    ZRMoviePlayerDelegate *m_myDelegate = nullptr;
    MediaPlayerPtr m_player;
    bool m_creating = false;
    QUrl m_pendingUrl;  // the latest open while the player was being made
    bool m_isLoading = false;
    bool m_isPlayError = false;
    bool m_pauseByPauseBtn = false;
    bool m_begun = false;  // between mediaBegin and mediaEnd

    ZRListenMouseView *m_listen;
    ZRVideoView *m_videoView = nullptr;
    ZRPlayerTitleBar *m_titleBar;
    ZRPlayerControlBar *m_controlBar;
    ZRSubtitleBar *m_subtitleBar;
    QWidget *m_loadingView = nullptr;
    QWidget *m_playOverView = nullptr;
    QAbstractButton *m_replayButton = nullptr;  // over the end picture, while it shows
};

// The movie player's window: hosts the controller, hands it the list, and reports its close.
class ZRMoviePlayerWindow final : public QWidget {
    Q_OBJECT
  public:
    ZRMoviePlayerWindow(const QList<ZRFileModelPtr> &movies, int64_t index);
    ZRMoviePlayerController *controller() const { return m_controller; }
    void playMovies(const QList<ZRFileModelPtr> &movies, int64_t index);

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

  private:
    ZRMoviePlayerController *m_controller;
};
