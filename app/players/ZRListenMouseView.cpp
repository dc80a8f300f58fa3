/*
 * Feeds the players' callbacks from three sources: an event filter on the whole application for
 * keys, the widget's own pointer and drop events, and a one-second tick that starts with the begin
 * notification and stops at the first tick after the end. They meet in m_latestTime, the moment of
 * the last activity that counts: pointer movement, arrow keys and a new playback move it on, and
 * tick compares the clock with it to hide the bars or the pointer. Each callback may be left unset
 * and is tested before it is called.
 */
#include "players/ZRListenMouseView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include "platform/Clock.h"
#include "players/PlayerNotifications.h"
#include "players/ZRPlayerBars.h"

ZRListenMouseView::ZRListenMouseView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("listenMouseView"));
    setAcceptDrops(true);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // Installed on the application, not on this widget, so keys are seen whichever widget has the
    // focus.
    qApp->installEventFilter(this);
    m_monitor = true;
    // The callbacks hold a guarded pointer that turns null when the view is destroyed.
    QPointer<ZRListenMouseView> self(this);
    auto &nc = plat::NotificationCenter::defaultCenter();
    m_beginToken = nc.addObserver(
        QString::fromLatin1(kNotif_MediaPlayerBegin), this,
        [self](const plat::Notification &) {
            if (self) self->mediaBegan();
        },
        plat::Delivery::Main);
    m_endToken = nc.addObserver(
        QString::fromLatin1(kNotif_MediaPlayerEnd), this,
        [self](const plat::Notification &) {
            if (!self) return;
            // The timer is left running here: the next tick refreshes volume and progress one last
            // time and then cancels it.
            self->m_isEnd = true;
            self->setCursorHidden(false);
        },
        plat::Delivery::Main);
    m_latestTime = 0;
}

ZRListenMouseView::~ZRListenMouseView() {
    removeMonitor();
}

double ZRListenMouseView::nowSeconds() const {
    return double(plat::Clock::nowMs()) / 1000.0;
}

void ZRListenMouseView::mediaBegan() {
    m_isEnd = false;
    // The spell starts with playback: the bars stay for their 2 s, not gone at the first tick.
    m_latestTime = nowSeconds();
    // A begin during a running playback only restarts the spell; a second timer would double the
    // refreshes.
    if (m_timer.isActive()) return;
    QPointer<ZRListenMouseView> self(this);
    m_timer = plat::Scheduler::current().every(1000, this, [self] {
        if (self) self->tick();
    });
    tick();  // fired once at once
}

void ZRListenMouseView::listenForver() {
    // No elapsed time exceeds this many seconds, so neither hide comes due, while the tick goes on
    // refreshing volume and progress.
    m_hideBarTime = std::numeric_limits<uint64_t>::max();
    m_hideCursorTime = std::numeric_limits<uint64_t>::max();
}

void ZRListenMouseView::resetListen() {
    m_latestTime = nowSeconds();
}

void ZRListenMouseView::removeMonitor() {
    // The owner may remove the monitor early; the flag lets the destructor call this again without
    // effect.
    if (!m_monitor) return;
    qApp->removeEventFilter(this);
    m_monitor = false;
}

void ZRListenMouseView::setCursorHidden(bool hidden) {
    if (m_cursorHidden == hidden) return;
    m_cursorHidden = hidden;
    if (hidden)
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
}

void ZRListenMouseView::tick() {
    // The comparisons below are strict: after activity right on a tick, the bars stay at 1 s and 2
    // s and hide at 3 s. hideBarBlock is then called at every further tick until new activity.
    const double elapsed = nowSeconds() - m_latestTime;
    // Once the media ended the bars stay as the player left them (a failure shows them with its words).
    if (!m_isEnd && elapsed > double(m_hideBarTime) && hideBarBlock) hideBarBlock();
    if (!m_isEnd && elapsed > double(m_hideCursorTime) && m_isCursorIn) setCursorHidden(true);
    if (updateVolumeBlock) updateVolumeBlock();
    if (setMediaProgressBlock) setMediaProgressBlock();
    if (m_isEnd) m_timer.cancel();
}

void ZRListenMouseView::showBarCallback() {
    setCursorHidden(false);
    // After the end movement still brings back the pointer, but no longer the bars.
    if (m_isEnd) return;
    m_latestTime = nowSeconds();
    if (showBarBlock) showBarBlock();
}

uint16_t ZRListenMouseView::keyCodeFor(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Space:
            return 49;
        case Qt::Key_Left:
            return 123;
        case Qt::Key_Right:
            return 124;
        case Qt::Key_Down:
            return 125;
        case Qt::Key_Up:
            return 126;
        default:
            return 0;
    }
}

bool ZRListenMouseView::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const bool volumeKey =
            key == Qt::Key_VolumeUp || key == Qt::Key_VolumeDown || key == Qt::Key_VolumeMute;
        // The volume keys are the system's, whichever window has the focus: handled at once, not at the
        // next tick, and by one player only.
        if (volumeKey && window()->isVisible()) {
            if (volumeKeyBlock) volumeKeyBlock(key);
            if (updateVolumeBlock) updateVolumeBlock();
            return true;
        }
    }
    // Forgets the handled press, since a later key event may lie at the same address and would
    // pass for the old one.
    if (event->type() == QEvent::KeyRelease) m_lastKey = nullptr;
    if (event->type() == QEvent::KeyPress && keyDownBlock) {
        // Only keys meant for the player: its window is the active one (a space typed in a rename field
        // of another window does not pause the movie).
        QWidget *w = qobject_cast<QWidget *>(watched);
        QWidget *ours = window();
        auto *k = static_cast<QKeyEvent *>(event);
        // A key a child leaves goes on to its parents as the same event: it counts once.
        const bool again = event == m_lastKey && k->key() == m_lastKeyCode;
        if (!again && w && w->window() == ours && ours->isActiveWindow()) {
            m_lastKey = event;
            m_lastKeyCode = k->key();
            const uint16_t code = keyCodeFor(k->key());
            // Left and right (123 and 124) count as activity and keep visible bars up; space, up
            // and down leave the spell alone.
            if (code == 123 || code == 124) m_latestTime = nowSeconds();
            if (code) keyDownBlock(code);
        }
    }
    return false;  // every event goes on unchanged
}

void ZRListenMouseView::enterEvent(QEnterEvent *e) {
    m_isCursorIn = true;
    showBarCallback();
    QWidget::enterEvent(e);
}

void ZRListenMouseView::leaveEvent(QEvent *e) {
    m_isCursorIn = false;
    setCursorHidden(false);
    QWidget::leaveEvent(e);
}

void ZRListenMouseView::mouseMoveEvent(QMouseEvent *e) {
    showBarCallback();
    e->accept();
}

// In a window 500 high, y = 420 lies 80 above the bottom edge and is inside; y = 455 lies exactly
// 45 above it and is outside.
bool ZRListenMouseView::inControlBarRegion(QPointF p, QSizeF windowSize) {
    const double left = (windowSize.width() - ZRPlayerControlBar::kWidth) / 2.0;
    const double yUp = windowSize.height() - p.y();  // the bar's band is measured from the bottom edge
    return p.x() > left && p.x() < left + ZRPlayerControlBar::kWidth && yUp > 45 && yUp < 108;
}

void ZRListenMouseView::mousePressEvent(QMouseEvent *e) {
    const QWidget *win = window();
    // The region is defined in window coordinates, so the view's own point is mapped first.
    const bool inBar = inControlBarRegion(mapTo(win, e->position().toPoint()), win->size());
    // A press on the bar's band does not restart the spell, but oneClicked still hears of it.
    if (!inBar) showBarCallback();
    if (oneClicked) oneClicked();
    e->accept();
}

void ZRListenMouseView::mouseDoubleClickEvent(QMouseEvent *e) {
    const QWidget *win = window();
    const bool inBar = inControlBarRegion(mapTo(win, e->position().toPoint()), win->size());
    if (!inBar && doubleClicked) doubleClicked();
    e->accept();
}

void ZRListenMouseView::dragEnterEvent(QDragEnterEvent *e) {
    if (e->mimeData()->hasUrls()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void ZRListenMouseView::dropEvent(QDropEvent *e) {
    dropUrls(e->mimeData()->urls());
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void ZRListenMouseView::dropUrls(const QList<QUrl> &urls) {
    for (const QUrl &url : urls) {
        // Remote addresses, folders and missing files are passed over; the first real file ends
        // the search, so one drop hands on one file at most.
        if (!url.isLocalFile()) continue;
        const QFileInfo fi(url.toLocalFile());
        if (fi.exists() && !fi.isDir()) {
            if (dragFileBlock) dragFileBlock(fi.absoluteFilePath());
            break;
        }
    }
}
