// The music player: the music files of a listing one after the other, in a window of its own, with the
// title and control bars, and a play mode (list loop, repeat one, random) kept in the user settings under
// "musicPlayModel". An error neither drops the player nor moves on; only the end of a track plays the next.
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "players/MediaPlayer.h"
#include "players/logic/ZRMediaViewers.h"

class ZRPlayerTitleBar;
class ZRPlayerControlBar;
class ZRListenMouseView;

class ZRMusicController final : public QWidget {
    Q_OBJECT
  public:
    explicit ZRMusicController(QWidget *parent = nullptr);
    ~ZRMusicController() override;

    void setPlayMusics(const QList<ZRFileModelPtr> &musics) { m_playMusics = musics; }
    void setMusicIndex(int64_t index) { m_musicIndex = index; }
    int64_t musicIndex() const { return m_musicIndex; }

    void play();
    void openPlayer(const QUrl &url);
    void playNext();
    void playPrevious();
    void changePlayerStat();
    void listenedKeyDownEvent(uint16_t keyCode);
    void closePlayer();
    void windowWillClose();

    // The index a step goes to in `mode` from `index` in a list of `count`; -1 when the list is empty.
    // `draw` gives uniformly drawn numbers for the random mode.
    static int64_t nextIndex(int64_t mode, int64_t index, int64_t count,
                             const std::function<uint32_t()> &draw);
    static int64_t previousIndex(int64_t mode, int64_t index, int64_t count,
                                 const std::function<uint32_t()> &draw);
    static int64_t storedPlayMode();

    MediaPlayer *player() const { return m_player.get(); }
    bool isLoading() const { return m_isLoading; }
    int64_t typeNumber() const { return m_typeNumber; }
    ZRPlayerTitleBar *musicTitleBar() const { return m_titleBar; }
    ZRPlayerControlBar *playControlBar() const { return m_controlBar; }
    ZRListenMouseView *listenMouseView() const { return m_listen; }
    static constexpr double volumeStep = 0.05;

  protected:
    void resizeEvent(QResizeEvent *) override;

  private:
    ZRFileModelPtr currentEntry() const;
    QUrl urlOf(const ZRFileModelPtr &entry) const;
    void openIndex(int64_t index);
    void start(const QUrl &url);
    void stateChanged(MediaPlayerState s);

    QList<ZRFileModelPtr> m_playMusics;
    int64_t m_musicIndex = 0;
    MediaPlayerPtr m_player;
    bool m_creating = false;
    QUrl m_pendingUrl;
    int64_t m_typeNumber = 0;
    bool m_isLoading = false;
    bool m_isPlayError = false;
    bool m_pauseByPauseBtn = false;
    ZRPlayerTitleBar *m_titleBar;
    ZRPlayerControlBar *m_controlBar;
    ZRListenMouseView *m_listen;
};

class ZRMusicWindow final : public QWidget {
    Q_OBJECT
  public:
    ZRMusicWindow(const QList<ZRFileModelPtr> &musics, int64_t index);
    ZRMusicController *controller() const { return m_controller; }
    void playMusics(const QList<ZRFileModelPtr> &musics, int64_t index);

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

  private:
    ZRMusicController *m_controller;
};
