// The players' two bars: the title bar (the playing file's name or an error text) and the control bar
// (play/pause, two step buttons, the subtitle or play-mode button, the progress slider with its time labels
// and the volume slider). The bars are passive: they show what the player tells them and report every user
// action through the callbacks the player installs.
#pragma once

#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <optional>

#include "players/MediaPlayer.h"
#include "players/ZRPlayerBtn.h"

// A player slider drawn as a thin bar with a filled part and a white round knob. A press anywhere on it
// grabs the knob there; each slider reports its own press and release.
class ZRPlayerSlider : public QSlider {
    Q_OBJECT
  public:
    ZRPlayerSlider(QColor track, QColor fill, QWidget *parent = nullptr);

  Q_SIGNALS:
    void userMoved(int value);  // every value the user sets, while dragging too

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

  private:
    int valueAt(double x) const;
    QColor m_track, m_fill;
};

class ZRPlayProgressCell final : public ZRPlayerSlider {
    Q_OBJECT
  public:
    explicit ZRPlayProgressCell(QWidget *parent = nullptr);
};

class ZRVolumeProgressCell final : public ZRPlayerSlider {
    Q_OBJECT
  public:
    explicit ZRVolumeProgressCell(QWidget *parent = nullptr);
};

class ZRPlayerTitleBar final : public QWidget {
    Q_OBJECT
  public:
    explicit ZRPlayerTitleBar(QWidget *parent = nullptr);
    void setTitleStr(const QString &title);
    QString titleStr() const;
    bool isHidden_() const { return m_isHidden; }
    void showWithAnimation();
    void hiddenWithAnimation();
    QLabel *titleLab() const { return m_titleLab; }

  private:
    QLabel *m_titleLab;
    bool m_isHidden = false;
};

class ZRPlayerControlBar final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 452;
    static constexpr int kHeight = 63;

    explicit ZRPlayerControlBar(QWidget *parent = nullptr);

    void changePlayOrPauseImage(bool playing);
    void showWithAnimation();
    void hiddenWithAnimation();
    bool isHidden_() const { return m_isHidden; }
    void setMediaProgress();
    static QString timeStr(double ms);
    // The system volume (0-1); none: no output whose volume can be set, the slider off and saying so.
    void setVolumeProgress(std::optional<double> volume);
    void changeToPlayType(int64_t mode);
    void changeToMusicPlayerController();
    bool changeProgress() const { return m_changeProgress; }

    // Actions (also what the buttons and sliders call).
    void playOrPauseAction();
    void proviousAction();
    void nextAction();
    void subTitleOrPlayTypeAction();
    // The progress slider's release at `value` (0-100): the fraction handed to the player.
    static double progressFraction(int value);
    // The volume slider's value (0-100): the volume handed to the system.
    static double volumeFraction(int value);

    std::function<void()> playOrPauseBlock;
    std::function<void()> proviousMovieBlock;
    std::function<void()> nextMovieBlock;
    std::function<void(double)> progressChangedBlock;
    std::function<void(double)> volumeProgressChangedBlock;
    std::function<void()> subTitleOrPlayTypeBlock;
    std::function<MediaPlayer *()> readMediaInfoBlock;

    ZRPlayerBtn *playOrPauseBtn;
    ZRPlayerBtn *backBtn;
    ZRPlayerBtn *forwordBtn;
    ZRPlayerBtn *subTitleOrPlayTypeBtn;
    ZRPlayProgressCell *playerProgressView;
    ZRVolumeProgressCell *volumeProgressView;
    QLabel *volumeImgSmall;
    QLabel *volumeImgBig;
    QLabel *leftTimeLab;
    QLabel *rightTimeLab;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    bool m_isHidden = false;
    bool m_changeProgress = true;
};
