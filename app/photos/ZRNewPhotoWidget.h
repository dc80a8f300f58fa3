// The photo viewer's content: two photo pages (the shown one and the one that slides in), the button bar
// and the input over the whole area. Everything about the photos comes from the data source the opener
// set; the viewer asks it again each time, so deletions show at once.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>

#include "platform/Scheduler.h"
#include "players/logic/ZRMediaViewers.h"

class ZROnePageViewController;
class ZRPhotoControlBar;

class ZRNewPhotoWidget final : public QWidget {
    Q_OBJECT
  public:
    explicit ZRNewPhotoWidget(QWidget *parent = nullptr);
    ~ZRNewPhotoWidget() override;

    // `sender`: what the data source is told the viewer is (the handle the opener holds).
    void setPhotoVCDelegate(ZRNewPhotoVCDelegate *delegate, ZRNewPhotoController *sender);
    void showWithIndex(int64_t index);
    void setCurrentShowIndex(int64_t index);
    void showPhotoWithIndex(int64_t index);
    int64_t currentShowIndex() const { return m_index; }
    int64_t allPhotoNumber() const;

    void goNext();
    void goPrevious();
    void deletePhoto();
    void downloadPhoto();
    void toggleFullScreen();
    void showBar();
    void hiddenBar();
    void setDeleting(bool deleting);
    // The window is closing / has entered or left full screen (from the window).
    void windowWillClose();
    void windowFullScreenChanged(bool full);

    ZROnePageViewController *currentPage() const { return m_current; }
    ZRPhotoControlBar *controlBar() const { return m_bar; }
    bool autoHidesBar() const { return m_autoHiddenBar; }  // false once the pointer came into the bar's strip
    bool isAnimating() const { return m_animating; }

  protected:
    void resizeEvent(QResizeEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void pointerMoved(QPointF local);  // shows the bar in its strip, hides it elsewhere once it may
    void mousePressEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    bool event(QEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void transition(int type);  // 0 previous, 1 next
    void placePages(double progress);
    void endTransition();
    void layoutBar();
    void setFourButtons(bool on);
    ZRFileModelPtr modelAt(int64_t index) const;
    QPointF windowPoint(QPointF local) const;  // origin at the window's bottom left
    void keyDown(QKeyEvent *event);

    ZRNewPhotoVCDelegate *m_delegate = nullptr;
    ZRNewPhotoController *m_sender = nullptr;
    int64_t m_index = -1;
    double m_magnification = 1;
    bool m_canHiddenControllBar = false;
    bool m_autoHiddenBar = true;
    bool m_animating = false;
    int m_aniType = 1;
    ZROnePageViewController *m_current;
    ZROnePageViewController *m_preload;
    ZRPhotoControlBar *m_bar;
    QVariantAnimation m_animation;
    plat::TimerHandle m_barTimer;
    plat::TimerHandle m_reloadTimer;
    double m_swipeStartDx = 0;
    bool m_swipeTracking = false;
    QEvent *m_lastKey = nullptr;
    int m_lastKeyCode = 0;
};
