// The players' invisible input layer: it turns pointer movement, clicks, double clicks, dropped files and
// keys into callbacks, and hides the bars after 2 s and the pointer after 6 s without activity (the pointer
// only while it is over the view). Keys count only while the player's own window is active.
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>

#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

class ZRListenMouseView final : public QWidget {
    Q_OBJECT
  public:
    explicit ZRListenMouseView(QWidget *parent = nullptr);
    ~ZRListenMouseView() override;

    void listenForver();
    void resetListen();
    void showBarCallback();
    void removeMonitor();
    bool hasMonitor() const { return m_monitor; }

    // Whether a point of the player's window (top-left origin, as Qt gives it) lies in the control bar's
    // region, whose borders count as outside.
    static bool inControlBarRegion(QPointF windowPoint, QSizeF windowSize);

    uint64_t hideBarTime() const { return m_hideBarTime; }
    uint64_t hideCursorTime() const { return m_hideCursorTime; }
    bool isCursorIn() const { return m_isCursorIn; }
    bool isEnd() const { return m_isEnd; }
    bool timerRunning() const { return m_timer.isActive(); }
    bool cursorHidden() const { return m_cursorHidden; }
    void setCursorIn(bool in) { m_isCursorIn = in; }  // tests: where the pointer is

    std::function<void()> showBarBlock;
    std::function<void()> hideBarBlock;
    std::function<void(uint16_t)> keyDownBlock;
    std::function<void()> updateVolumeBlock;
    // A volume key (Qt::Key_VolumeUp, _VolumeDown, _VolumeMute) that reached the program while the player's
    // window is shown: the desktop did not take it, so the player acts on it; the refresh follows at once.
    std::function<void(int)> volumeKeyBlock;
    std::function<void()> setMediaProgressBlock;
    std::function<void()> oneClicked;
    std::function<void()> doubleClicked;
    std::function<void(const QString &)> dragFileBlock;

    // A drop of these files: the first that exists and is no folder goes to dragFileBlock.
    void dropUrls(const QList<QUrl> &urls);

    // The players' own key codes (PlayerCommon.h) for the keys they use; 0 for others.
    static uint16_t keyCodeFor(int qtKey);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

  private:
    void tick();
    void mediaBegan();
    void setCursorHidden(bool hidden);
    double nowSeconds() const;
    uint64_t m_hideBarTime = 2;
    uint64_t m_hideCursorTime = 6;
    double m_latestTime = 0;
    bool m_isCursorIn = false;
    bool m_isEnd = false;
    bool m_monitor = false;
    bool m_cursorHidden = false;
    const QEvent *m_lastKey = nullptr;  // the key press handled last, while it travels up to the window
    int m_lastKeyCode = 0;
    plat::TimerHandle m_timer;
    plat::ObserverToken m_beginToken, m_endToken;
};
