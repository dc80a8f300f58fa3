/*
 * Input arrives by two routes: events delivered to this view go to its own handlers, while a
 * filter on the whole application catches pointer moves over sibling widgets and key presses in
 * the same window. Both routes for pointer moves end in pointerMoved, which picks between showing
 * and hiding the bar. Swipe, pinch and key state lives in members because one gesture or key press
 * spans several events. A callback left unset is skipped.
 */
#include "photos/ZRListenMousePicView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <cmath>

#include "photos/logic/PhotoGeometry.h"

ZRListenMousePicView::ZRListenMousePicView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ZRListenMousePicView"));
    // Without tracking, Qt sends moves only while a button is held, so hovering over the strip
    // would go unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    qApp->installEventFilter(this);
}

ZRListenMousePicView::~ZRListenMousePicView() {
    qApp->removeEventFilter(this);
}

// The bar tests measure from the bottom edge, so y is flipped: in a window 800 high, a point 780
// from the top becomes 20.
QPointF ZRListenMousePicView::windowPoint(QPointF local) const {
    const QPointF inWindow = mapTo(window(), local);
    return {inWindow.x(), window()->height() - inWindow.y()};
}

void ZRListenMousePicView::mouseMoveEvent(QMouseEvent *e) {
    QWidget::mouseMoveEvent(e);
    pointerMoved(e->position());
}

void ZRListenMousePicView::pointerMoved(QPointF local) {
    if (photogeo::inBarStrip(windowPoint(local), width())) {
        if (showBarBlock) showBarBlock();
    } else if (hideBarBlock) {
        hideBarBlock();
    }
}

void ZRListenMousePicView::mousePressEvent(QMouseEvent *e) {
    if (!photogeo::insideBarRect(windowPoint(e->position()), window()->width()) && showBarBlock)
        showBarBlock();
    QWidget::mousePressEvent(e);
}

void ZRListenMousePicView::mouseDoubleClickEvent(QMouseEvent *e) {
    // Presses meant for the bar never act on the photo.
    if (!photogeo::insideBarRect(windowPoint(e->position()), window()->width()) && doubleClicked)
        doubleClicked();
}

void ZRListenMousePicView::wheelEvent(QWheelEvent *e) {
    // Only trackpad scrolls (with a phase) that start mostly sideways make a swipe, once, when they end.
    const QPointF d = e->pixelDelta().isNull() ? QPointF(e->angleDelta()) : QPointF(e->pixelDelta());
    switch (e->phase()) {
        case Qt::ScrollBegin:
            m_swipeDecided = false;
            m_swipeTracking = false;
            // The begin event may already carry movement, so it goes through the same direction
            // test as an update.
            [[fallthrough]];
        case Qt::ScrollUpdate:
            // The gesture's first movement decides, for the whole gesture.
            if (!m_swipeDecided && !d.isNull()) {
                m_swipeDecided = true;
                // A first movement of (-12, 5) is sideways and will end as swipeLeft; (3, -9)
                // rules a swipe out until the next gesture.
                m_swipeTracking = std::abs(d.x()) > std::abs(d.y());
                m_swipeStartDx = d.x();
            }
            break;
        case Qt::ScrollEnd:
            if (m_swipeTracking) {
                const auto fire = m_swipeStartDx > 0 ? swipeRight : swipeLeft;
                if (fire) fire();
            }
            m_swipeDecided = false;
            m_swipeTracking = false;
            m_swipeStartDx = 0;
            break;
        default:
            break;
    }
}

bool ZRListenMousePicView::event(QEvent *e) {
    if (e->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(e);
        int phase = -1;
        if (g->gestureType() == Qt::BeginNativeGesture) {
            m_pinch = 0;
            phase = 0;
        } else if (g->gestureType() == Qt::ZoomNativeGesture) {
            // Each zoom event carries just its own change, so steps of 0.1 and 0.05 are reported
            // as 0.1 and then 0.15.
            m_pinch += g->value();
            phase = 1;
        } else if (g->gestureType() == Qt::EndNativeGesture) {
            phase = 2;
        }
        if (magnify) magnify(phase, m_pinch);
        return true;
    }
    return QWidget::event(e);
}

bool ZRListenMousePicView::eventFilter(QObject *watched, QEvent *event) {
    // A pointer over the bar or a page is still over the viewer.
    if (event->type() == QEvent::MouseMove) {
        auto *w = qobject_cast<QWidget *>(watched);
        QWidget *area = parentWidget() ? parentWidget() : this;
        // Moves over this view itself are left out because mouseMoveEvent already handles them.
        if (w && w != this && w != area && area->isAncestorOf(w))
            pointerMoved(mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition()));
        return false;
    }
    // The stored pointer is compared but not dereferenced. Clearing it lets a later press count
    // even if its event reuses the same address.
    if (event->type() == QEvent::KeyRelease) m_lastKey = nullptr;
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // A key a child leaves goes on to its parents as the same event: once is enough.
    if (event == m_lastKey && key->key() == m_lastKeyCode) return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || w->window() != window()) return false;
    m_lastKey = event;
    m_lastKeyCode = key->key();
    if (keyDownBlock) keyDownBlock(key);
    return false;
}
