// An invisible view over a photo viewer's pages that turns pointer, trackpad and keyboard input into
// callbacks: the bottom strip asks for the bar, a click outside the bar shows it, a double click outside
// it resets the zoom, a sideways trackpad scroll swipes once when it ends, a pinch reports its phase and
// magnification. Keys are watched application-wide but only those going to this view's own window count;
// they still go on to it.
#pragma once

#include <QWidget>
#include <functional>

class QKeyEvent;

class ZRListenMousePicView final : public QWidget {
  public:
    explicit ZRListenMousePicView(QWidget *parent = nullptr);
    ~ZRListenMousePicView() override;

    std::function<void(QKeyEvent *)> keyDownBlock;
    std::function<void()> doubleClicked, showBarBlock, hideBarBlock, swipeLeft, swipeRight;
    // Phase 0 began, 1 changed, 2 ended, -1 other; the magnification since the gesture began.
    std::function<void(int, double)> magnify;

  protected:
    void mouseMoveEvent(QMouseEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    bool event(QEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void pointerMoved(QPointF local);
    QPointF windowPoint(QPointF local) const;  // origin at the window's bottom left

    double m_swipeStartDx = 0;
    bool m_swipeTracking = false;
    bool m_swipeDecided = false;
    QEvent *m_lastKey = nullptr;
    int m_lastKeyCode = 0;
    double m_pinch = 0;
};
