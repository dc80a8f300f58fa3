/*
 * Shows one photo at a time on two pages: m_current is on view, and m_preload loads the next
 * photo, slides in and then swaps roles with it. Photos are fetched from the delegate by index,
 * and m_index is -1 when there is none to show. Bar buttons, arrow keys and swipes all meet in
 * goNext and goPrevious, which set the index first and then start the transition; m_animating
 * turns further paging away until it ends. Page loads, the delete question and the delete itself
 * answer through callbacks, which check that the viewer still exists.
 */
#include "photos/ZRNewPhotoWidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <cmath>

#include "appkit/Animations.h"
#include "appkit/PlainWidgets.h"
#include "photos/PhotoDeleteQuestion.h"
#include "photos/ZROnePageViewController.h"
#include "photos/ZRPhotoControlBar.h"
#include "photos/logic/PhotoGeometry.h"
#include "photos/logic/ZRPhotoDownloader.h"
#include "tools/QVPrivateTools.h"

ZRNewPhotoWidget::ZRNewPhotoWidget(QWidget *parent)
    : QWidget(parent),
      m_current(new ZROnePageViewController(this)),
      m_preload(new ZROnePageViewController(this)),
      m_bar(new ZRPhotoControlBar(this)) {
    setObjectName(QStringLiteral("ZRNewPhotoController"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMinimumSize(480, 360);
    m_preload->hide();
    m_bar->raise();
    m_bar->goLeft = [this] { goPrevious(); };
    m_bar->goRight = [this] { goNext(); };
    // The page is looked up when the button is pressed, so rotation follows m_current after the
    // pages have swapped.
    m_bar->makeLeftRotation = [this] { m_current->makeLeftRotation(); };
    m_bar->makeRightRotation = [this] { m_current->makeRightRotation(); };
    m_bar->fullScreen = [this] { toggleFullScreen(); };
    m_bar->deletePhoto = [this] { deletePhoto(); };
    m_bar->downloadPhoto = [this] { downloadPhoto(); };
    // The animation carries progress from 0 to 1 instead of pixels, so each step uses the width
    // the viewer has at that moment.
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(240);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { placePages(v.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { endTransition(); });
    // The bar shows at first and hides after 3 s unless the pointer came into the bottom strip.
    m_barTimer = plat::Scheduler::current().after(3000, this, [this] {
        // Until this is set, pointerMoved leaves the bar up even when the pointer is outside the
        // strip.
        m_canHiddenControllBar = true;
        if (m_autoHiddenBar) hiddenBar();
    });
    qApp->installEventFilter(this);
    setCurrentShowIndex(0);
    setDeleting(false);
}

ZRNewPhotoWidget::~ZRNewPhotoWidget() {
    qApp->removeEventFilter(this);
    ZRPhotoDownloader::shareSourceDonwnloader().cleanStorageFailedDownload();
}

// The sender is handed back with each delegate call, which lets one delegate tell its viewers
// apart.
void ZRNewPhotoWidget::setPhotoVCDelegate(ZRNewPhotoVCDelegate *delegate, ZRNewPhotoController *sender) {
    m_delegate = delegate;
    m_sender = sender;
}

// No delegate, or a negative answer, counts as zero photos, so the range checks elsewhere need no
// case of their own.
int64_t ZRNewPhotoWidget::allPhotoNumber() const {
    return m_delegate ? std::max<int64_t>(0, m_delegate->numberOfPhotosInNewShowVC(m_sender)) : 0;
}

ZRFileModelPtr ZRNewPhotoWidget::modelAt(int64_t index) const {
    return m_delegate ? m_delegate->newShowVCFileModelForIndex(m_sender, index) : nullptr;
}

void ZRNewPhotoWidget::showWithIndex(int64_t index) {
    setCurrentShowIndex(index);
    // Passes m_index and not the argument: an index out of range has become -1 by now, which
    // empties the page.
    showPhotoWithIndex(m_index);
}

void ZRNewPhotoWidget::setCurrentShowIndex(int64_t index) {
    const int64_t count = allPhotoNumber();
    if (index >= 0 && index < count) {
        m_index = index;
        // The viewer's window is titled with the photo it shows.
        if (const ZRFileModelPtr model = modelAt(index); model && window() != this)
            window()->setWindowTitle(model->name);
        // The ends of the list switch off one arrow: with 3 photos, index 0 disables previous and
        // index 2 disables next. A single photo disables both.
        m_bar->previousBtn->setMyEnabled(index != 0);
        m_bar->nextBtn->setMyEnabled(index + 1 != count);
    } else {
        m_index = -1;
    }
}

void ZRNewPhotoWidget::setFourButtons(bool on) {
    for (ZRPhotoBtn *b :
         {m_bar->downloadBtn, m_bar->deleteBtn, m_bar->leftRotationBtn, m_bar->rightRotationBtn})
        b->setMyEnabled(on);
}

void ZRNewPhotoWidget::showPhotoWithIndex(int64_t index) {
    // Download, delete and rotation stay off until the page reports that the photo is shown; after
    // a failed load they remain off.
    setFourButtons(false);
    const int64_t count = allPhotoNumber();
    m_current->setEmptyText(count == 0 ? QVPrivateTools::localizedOrKey(QStringLiteral("QV_Photo_Empty"))
                                       : QString());
    if (index < 0 || index >= count) {
        // A null model and a flush remove the previous photo, which would otherwise stay on view
        // with no index behind it.
        m_current->prepareLoadModel(nullptr, {});
        m_current->flushImageView();
        if (count == 0) {
            // Nothing to page through.
            m_bar->previousBtn->setMyEnabled(false);
            m_bar->nextBtn->setMyEnabled(false);
        }
        return;
    }
    // The load can finish after the viewer is gone, so the callback holds a guarded pointer that
    // turns null by then.
    QPointer<ZRNewPhotoWidget> self(this);
    m_current->prepareLoadModel(modelAt(index), [self](bool notShown) {
        if (self && !notShown) self->setFourButtons(true);
    });
}

// Passing false enables both arrows even at the ends of the list. The delete answer therefore
// calls setCurrentShowIndex afterwards to set them again.
void ZRNewPhotoWidget::setDeleting(bool deleting) {
    for (ZRPhotoBtn *b : {m_bar->previousBtn, m_bar->nextBtn, m_bar->downloadBtn, m_bar->deleteBtn,
                          m_bar->leftRotationBtn, m_bar->rightRotationBtn})
        b->setMyEnabled(!deleting);
}

void ZRNewPhotoWidget::goNext() {
    // Paging stops at the last photo and does not wrap around.
    if (m_animating || allPhotoNumber() <= 0 || m_index < 0 || m_index + 1 >= allPhotoNumber()) return;
    // The index must change before the transition, which loads whatever photo m_index names.
    setCurrentShowIndex(m_index + 1);
    transition(1);
}

void ZRNewPhotoWidget::goPrevious() {
    if (m_animating || allPhotoNumber() <= 0 || m_index <= 0) return;
    setCurrentShowIndex(m_index - 1);
    transition(0);
}

// Type 1 brings the new page in from the right, and 0 from the left.
void ZRNewPhotoWidget::transition(int type) {
    m_aniType = type;
    setFourButtons(false);
    m_animating = true;
    // The incoming page is moved out of view before it is shown, so it does not flash over the
    // current photo.
    placePages(0);
    m_preload->show();
    m_bar->raise();
    QPointer<ZRNewPhotoWidget> self(this);
    m_preload->prepareLoadModel(modelAt(m_index), [self](bool notShown) {
        if (self && !notShown) self->setFourButtons(true);
    });
    if (appkit::Animations::enabled()) {
        m_animation.start();
    } else {
        // With animations off, the same two calls that finish a slide run at once, leaving the
        // same end state.
        placePages(1);
        endTransition();
    }
}

// At width 1000 and progress 0.25, going forward puts the new page at 750 and the old one at -250;
// going back mirrors this to -750 and 250. The pages stay edge to edge throughout.
void ZRNewPhotoWidget::placePages(double p) {
    const int w = width();
    if (m_aniType == 1) {
        m_preload->move(static_cast<int>(std::lround((1 - p) * w)), 0);
        m_current->move(static_cast<int>(std::lround(-p * w)), 0);
    } else {
        m_preload->move(static_cast<int>(std::lround((p - 1) * w)), 0);
        m_current->move(static_cast<int>(std::lround(p * w)), 0);
    }
}

void ZRNewPhotoWidget::endTransition() {
    // After the swap the photo that slid in is m_current, so zoom, rotation and delete act on it.
    // The old page is then hidden and emptied for the next transition.
    std::swap(m_current, m_preload);
    m_preload->hide();
    m_preload->flushImageView();
    m_current->move(0, 0);
    m_animating = false;
}

void ZRNewPhotoWidget::deletePhoto() {
    // A page that has not loaded its photo cannot be deleted from here.
    if (!m_current->didLoad() || m_index < 0) return;
    QPointer<ZRNewPhotoWidget> self(this);
    const bool hiddenSpace = m_delegate && m_delegate->newShowVCShowsHiddenSpace(m_sender);
    const ZRFileModelPtr shown = m_current->pageFileModel();
    appkit::openConfirmSheet(
        window(), photoDeleteQuestion(hiddenSpace, shown ? shown->name : QString()), [self](bool definite) {
            if (!self || !definite || !self->m_delegate) return;
            self->setDeleting(true);
            self->m_current->showLoading();
            // Kept for the answer, which may come later: a failure returns to this index, and a
            // success works out the following one from it.
            const int64_t index = self->m_index;
            // The model shown travels with the delete, so the data source can check it is the one it removes.
            self->m_delegate->newShowVCConformDeleteModel(
                self->m_sender, index, self->m_current->pageFileModel(), [self, index](bool ok) {
                    if (!self) return;
                    self->setDeleting(false);
                    self->m_current->hiddenLoading();
                    if (!ok) {
                        self->setCurrentShowIndex(index);
                        QVPrivateTools::showLoadBoxAutoDisappearWithShowText(
                            QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Operate_Delete_Failed")),
                            self, false);
                        return;
                    }
                    // The count is asked for again, after the removal. If no photos are left,
                    // setCurrentShowIndex stores -1 whatever index it is given.
                    self->setCurrentShowIndex(photogeo::indexAfterDelete(index, self->allPhotoNumber()));
                    QVPrivateTools::showLoadBoxAutoDisappearWithShowText(
                        QVPrivateTools::localizedOrKey(QStringLiteral("QV_Remind_Operate_Delete_Success")),
                        self, false);
                    // Title and arrows change at once, but the page waits half a second before it
                    // reloads. It reads m_index when the timer fires, so a change made in between
                    // is respected.
                    self->m_reloadTimer = plat::Scheduler::current().after(500, self, [self] {
                        if (self) self->showPhotoWithIndex(self->m_index);
                    });
                });
        });
}

void ZRNewPhotoWidget::downloadPhoto() {
    if (!m_delegate || m_index < 0) return;
    m_delegate->newShowVCDownLoadBtnDidClickedWithIndex(m_sender, m_index, m_current->pageFileModel());
}

// Only the window state changes here; the button and the photo's size are updated in
// windowFullScreenChanged.
void ZRNewPhotoWidget::toggleFullScreen() {
    QWidget *w = window();
    if (w->isFullScreen())
        w->showNormal();
    else
        w->showFullScreen();
}

void ZRNewPhotoWidget::windowFullScreenChanged(bool full) {
    m_bar->fullScreenBtn->setIsFullScreen(full);
    // The page is told of the new state before it is asked to resize its image.
    m_current->willResizeImageViewFullScreen(full);
    m_current->resizeImageView();
}

void ZRNewPhotoWidget::windowWillClose() {
    if (m_delegate) m_delegate->newShowVCWillClose(m_sender);
}

void ZRNewPhotoWidget::showBar() {
    // The position is worked out before showing, so the bar appears in its place.
    layoutBar();
    m_bar->show();
    m_bar->raise();
}

void ZRNewPhotoWidget::hiddenBar() {
    m_bar->hide();
}

void ZRNewPhotoWidget::layoutBar() {
    // Centred, with a gap of 20 below: in a viewer of 1000 by 700, a bar of 400 by 60 goes to
    // (300, 620).
    m_bar->move((width() - m_bar->width()) / 2, height() - 20 - m_bar->height());
}

void ZRNewPhotoWidget::resizeEvent(QResizeEvent *) {
    // Both pages go back to x 0 here, even during a slide; the next animation step places them
    // again using the new width.
    for (ZROnePageViewController *p : {m_current, m_preload}) p->setGeometry(0, 0, width(), height());
    if (!m_animating) m_preload->hide();
    layoutBar();
}

QPointF ZRNewPhotoWidget::windowPoint(QPointF local) const {
    const QPointF inWindow = mapTo(window(), local);
    // The bar tests count y upwards from the window's bottom edge: in a window 700 high, 690 from
    // the top becomes 10.
    return {inWindow.x(), window()->height() - inWindow.y()};
}

void ZRNewPhotoWidget::mouseMoveEvent(QMouseEvent *e) {
    QWidget::mouseMoveEvent(e);
    pointerMoved(e->position());
}

void ZRNewPhotoWidget::pointerMoved(QPointF local) {
    if (photogeo::inBarStrip(windowPoint(local), width())) {
        // Reaching the strip cancels the automatic hiding still waiting on the timer. From then
        // on, leaving the strip is what hides the bar.
        m_autoHiddenBar = false;
        showBar();
    } else if (m_canHiddenControllBar) {
        hiddenBar();
    }
}

void ZRNewPhotoWidget::mousePressEvent(QMouseEvent *e) {
    if (!photogeo::insideBarRect(windowPoint(e->position()), window()->width())) {
        // A click also cancels the timed hiding, but a later move outside the strip can still hide
        // the bar once the timer has fired.
        m_autoHiddenBar = false;
        showBar();
    }
    QWidget::mousePressEvent(e);
}

void ZRNewPhotoWidget::mouseDoubleClickEvent(QMouseEvent *e) {
    if (!photogeo::insideBarRect(windowPoint(e->position()), window()->width())) m_current->enterDefault();
}

void ZRNewPhotoWidget::wheelEvent(QWheelEvent *e) {
    // Only trackpad scrolls (with a phase) that are mostly sideways make a swipe, once, when they end.
    const QPointF d = e->pixelDelta().isNull() ? QPointF(e->angleDelta()) : QPointF(e->pixelDelta());
    if (e->phase() == Qt::NoScrollPhase) return;
    // Until a sideways movement turns up, each update is tested again; after that, later updates
    // no longer change the direction. A begin of (0, 0) followed by (-8, 3) starts tracking with
    // -8, which ends in goNext.
    if (e->phase() == Qt::ScrollBegin || (!m_swipeTracking && e->phase() == Qt::ScrollUpdate)) {
        m_swipeTracking = std::abs(d.x()) > std::abs(d.y());
        m_swipeStartDx = d.x();
        if (e->phase() == Qt::ScrollBegin && d.isNull()) m_swipeTracking = false;
    }
    if (e->phase() == Qt::ScrollUpdate && !m_swipeTracking && m_swipeStartDx == 0 &&
        std::abs(d.x()) > std::abs(d.y())) {
        m_swipeTracking = true;
        m_swipeStartDx = d.x();
    }
    if (e->phase() == Qt::ScrollEnd && m_swipeTracking) {
        m_swipeTracking = false;
        // Above magnification 1 the swipe is dropped, so an enlarged photo is not paged away.
        if (m_current->pageMagnification() <= 1) {
            if (m_swipeStartDx > 0)
                goPrevious();  // a swipe to the right
            else
                goNext();
        }
        m_swipeStartDx = 0;
    }
}

bool ZRNewPhotoWidget::event(QEvent *e) {
    if (e->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(e);
        // A pinch starts from the zoom the page has now, so a second pinch continues where the
        // first one left off.
        if (g->gestureType() == Qt::BeginNativeGesture) m_magnification = m_current->pageMagnification();
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            // Each event carries just its own step, so the result is stored and fed into the next
            // one.
            m_magnification = photogeo::pinchMagnification(m_magnification, g->value());
            m_current->setPageMagnification(m_magnification);
        }
        return true;
    }
    return QWidget::event(e);
}

bool ZRNewPhotoWidget::eventFilter(QObject *watched, QEvent *event) {
    // A pointer over the bar (or another child) is still over the viewer: the bar must not hide under it.
    if (event->type() == QEvent::MouseMove) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Moves over the viewer itself already reach mouseMoveEvent. Those over a child carry the
        // child's coordinates, hence the mapping from global ones.
        if (w && w != this && w->isWidgetType() && isAncestorOf(w))
            pointerMoved(mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition()));
        return false;
    }
    // Keys count only when they go to the viewer's own window; they still go on to it.
    if (event->type() == QEvent::KeyRelease) m_lastKey = nullptr;
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // A key a child leaves goes on to its parents as the same event: once is enough.
    if (event == m_lastKey && key->key() == m_lastKeyCode) return false;
    auto *w = qobject_cast<QWidget *>(watched);
    // The filter sees keys for the whole application; without this test, arrows typed in another
    // window would turn pages here.
    if (!w || w->window() != window()) return false;
    // Noted before the key is handled. If the same press counted again on its way up through the
    // parents, one zoom key would zoom two steps.
    m_lastKey = event;
    m_lastKeyCode = key->key();
    keyDown(key);
    return false;
}

void ZRNewPhotoWidget::keyDown(QKeyEvent *e) {
    if (e->key() == Qt::Key_Left) return goPrevious();
    if (e->key() == Qt::Key_Right) return goNext();
    // The arrows above work with or without modifiers, while zooming needs Control, which Qt maps
    // to Command on macOS by default.
    if (!(e->modifiers() & Qt::ControlModifier)) return;
    const double m = m_current->viewMagnification();
    // Equal counts as plus because on many keyboards they share a key, so Shift is not needed.
    if (e->key() == Qt::Key_Equal || e->key() == Qt::Key_Plus) {
        // An empty result means there is no further step, and the zoom stays as it is.
        if (auto next = photogeo::keyZoomIn(m)) m_current->setViewMagnification(*next);
    } else if (e->key() == Qt::Key_Minus) {
        if (auto next = photogeo::keyZoomOut(m)) m_current->setViewMagnification(*next);
    }
}
