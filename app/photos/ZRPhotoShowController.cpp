/*
 * Pages through photos with two page widgets that trade places: m_current is shown, m_incoming
 * waits hidden until a slide needs it. A step from the bar, a swipe or a key goes through goNext
 * or goPrevious to selectIndex, which prepares the incoming page and runs the animation;
 * completeTransition then swaps the two and moves the selection. Reloads run after a short pause,
 * ask the data source again and bring the index list into line with its count. m_animating guards
 * the whole path, so a second step during a slide is dropped.
 */
#include "photos/ZRPhotoShowController.h"

#include <QEvent>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

#include "appkit/Animations.h"
#include "appkit/PlainWidgets.h"
#include "photos/PhotoDeleteQuestion.h"
#include "photos/ZRListenMousePicView.h"
#include "photos/ZROnePageViewController.h"
#include "photos/ZRPhotoControlBar.h"
#include "photos/logic/PhotoGeometry.h"
#include "players/logic/ZRMediaViewers.h"
#include "tools/QVPrivateTools.h"

ZRPhotoShowController::ZRPhotoShowController(QWidget *parent)
    : QWidget(parent),
      m_current(new ZROnePageViewController(this)),
      m_incoming(new ZROnePageViewController(this)),
      m_listen(new ZRListenMousePicView(this)) {
    setObjectName(QStringLiteral("ZRPhotoShowController"));
    setMinimumSize(480, 360);
    m_incoming->hide();
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(240);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { placePages(v.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { completeTransition(); });
    // The bar is made last because sibling widgets stack in order of creation: it has to lie above
    // the input view, which lies above both pages.
    listenAction();
    loadControlBar();
}

ZRPhotoShowController::~ZRPhotoShowController() {
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
}

// Keeps "no answer" apart from "no photos": nullopt means no source or a silent one, and callers
// then leave everything as it is, while a negative count is read as 0.
std::optional<int64_t> ZRPhotoShowController::count() {
    if (!m_delegate) return std::nullopt;
    const auto n = m_delegate->numberOfPhotosInPhotoShowVC(this);
    if (!n) return std::nullopt;
    return std::max<int64_t>(0, *n);
}

ZRFileModelPtr ZRPhotoShowController::modelAt(int64_t index) {
    return m_delegate ? m_delegate->photoShowVCFileModelForIndex(this, index) : nullptr;
}

void ZRPhotoShowController::loadControlBar() {
    if (m_controlBar) return;
    m_controlBar = new ZRPhotoControlBar(this);
    m_controlBar->makeLeftRotation = [this] { m_current->makeLeftRotation(); };
    m_controlBar->makeRightRotation = [this] { m_current->makeRightRotation(); };
    m_controlBar->goRight = [this] { goNext(); };
    m_controlBar->goLeft = [this] { goPrevious(); };
    m_controlBar->fullScreen = [this] { toggleFullScreen(); };
    m_controlBar->deletePhoto = [this] { deletePhoto(); };
    m_controlBar->downloadPhoto = [this] { downloadPhoto(); };
    m_controlBar->raise();
}

void ZRPhotoShowController::listenAction() {
    // The bar shows at first and may hide after 3 s.
    m_canHiddenControllBar = false;
    m_barTimer = plat::Scheduler::current().after(3000, this, [this] {
        m_canHiddenControllBar = true;
        hiddenBar();
    });
    m_listen->hideBarBlock = [this] {
        if (m_canHiddenControllBar) hiddenBar();
    };
    m_listen->showBarBlock = [this] { showBar(); };
    m_listen->doubleClicked = [this] {
        if (m_current->viewMagnification() != 1) m_current->setPageMagnification(1);
    };
    m_listen->swipeLeft = [this] { goNext(); };
    m_listen->swipeRight = [this] { goPrevious(); };
    // Ctrl with plus or minus zooms, and an empty result from the zoom step leaves the
    // magnification alone. Equal counts as plus, since many keyboards have both on one key. The
    // arrow tests stand outside the Ctrl block, so arrows page with or without it.
    m_listen->keyDownBlock = [this](QKeyEvent *e) {
        if (e->modifiers() & Qt::ControlModifier) {
            const double m = m_current->viewMagnification();
            if (e->key() == Qt::Key_Equal || e->key() == Qt::Key_Plus) {
                if (auto next = photogeo::keyZoomIn(m)) m_current->setViewMagnification(*next);
            } else if (e->key() == Qt::Key_Minus) {
                if (auto next = photogeo::keyZoomOut(m)) m_current->setViewMagnification(*next);
            }
        }
        if (e->key() == Qt::Key_Left && m_selectedIndex != 0) goPrevious();
        if (e->key() == Qt::Key_Right && m_selectedIndex + 1 < m_displayPhotoIndexs.size()) goNext();
    };
}

void ZRPhotoShowController::showBar() {
    loadControlBar();
    m_controlBar->raise();
    m_controlBar->show();
}

void ZRPhotoShowController::hiddenBar() {
    if (m_controlBar && m_controlBar->isVisible()) m_controlBar->hide();
}

void ZRPhotoShowController::setShowIndex(int64_t index) {
    // preparePage compares against this value for the first page shown, so it is stored before the
    // reload is scheduled.
    m_showIndex = index;
    reloadDataWithIndex(index);
}

void ZRPhotoShowController::setFourButtons(bool on) {
    for (ZRPhotoBtn *b : {m_controlBar->leftRotationBtn, m_controlBar->rightRotationBtn,
                          m_controlBar->downloadBtn, m_controlBar->deleteBtn})
        b->setMyEnabled(on);
}

void ZRPhotoShowController::reloadDataWithIndex(int64_t index) {
    // This tests for an answer, not for zero: a count of 0 goes on, so that the empty text can be
    // shown.
    if (!count()) return;
    m_reloadTimer = plat::Scheduler::current().after(300, this, [this, index] {
        // Asked again: the source may have changed in the pause.
        const auto n = count();
        if (!n) return;
        m_current->setEmptyText(*n == 0 ? QVPrivateTools::localizedOrKey(QStringLiteral("QV_Photo_Empty"))
                                        : QString());
        if (!m_loaded) {
            // m_loaded stays false here, so a later reload that finds photos still builds the list
            // from scratch.
            if (*n == 0) {
                setFourButtons(false);
                m_controlBar->previousBtn->setMyEnabled(false);
                m_controlBar->nextBtn->setMyEnabled(false);
                return;
            }
            m_displayPhotoIndexs.clear();
            for (int64_t i = 0; i < *n; ++i) m_displayPhotoIndexs << i;
            m_loaded = true;
            const int64_t at = std::clamp<int64_t>(index, 0, *n - 1);
            // The first page prepared is the one asked for, even when the index was out of range.
            m_showIndex = at;
            // The selection starts at 0 with no model, so index 0 is prepared in place, while any
            // other index slides in from the empty page. An index of 12 with 5 photos has become 4
            // by now.
            selectIndex(at, true);
            return;
        }
        // Stopping midway does not emit finished, so completeTransition will not run: the flag,
        // the half-shown page and the offset of the current page are reset by hand.
        m_animation.stop();
        m_animating = false;
        m_incoming->hide();
        m_current->move(0, 0);
        // The list is fitted to the new count, not rebuilt: 0, 1, 2 grows to 0 to 4 for five
        // photos and is cut to 0, 1 for two. After the empty page it holds -1, so three photos
        // first give -1, 1, 2, and the line after the resize turns the -1 into 0.
        if (*n > 0) {
            while (m_displayPhotoIndexs.size() < *n) m_displayPhotoIndexs << m_displayPhotoIndexs.size();
            m_displayPhotoIndexs.resize(*n);
            if (m_displayPhotoIndexs.value(0) < 0) m_displayPhotoIndexs[0] = 0;  // after the empty page
            // The selection follows the index loaded, so that paging and delete go from the photo shown.
            m_selectedIndex = std::clamp<int64_t>(index, 0, *n - 1);
            loadSelected(modelAt(m_selectedIndex));
        } else {
            m_displayPhotoIndexs = {-1};
            m_selectedIndex = 0;
            loadSelected(std::make_shared<ZRFileModel>());
        }
        didTransition();
    });
}

void ZRPhotoShowController::loadSelected(const ZRFileModelPtr &model) {
    // Rotate, save and delete need a loaded picture, so they stay off until the page reports one.
    // By then a slide may have swapped the pages, and a result from the page that is no longer
    // current must not switch them on.
    setFourButtons(false);
    ZROnePageViewController *page = m_current;
    QPointer<ZRPhotoShowController> self(this);
    page->prepareLoadModel(model, [self, page](bool notShown) {
        if (self && !notShown && page == self->m_current) self->setFourButtons(true);
    });
}

void ZRPhotoShowController::preparePage(ZROnePageViewController *page, int64_t object) {
    // Until the first page has been prepared, requests for other objects are dropped and the flag
    // stays set. The object must therefore equal m_showIndex, or the page stays blank.
    if (m_isFirstShow) {
        if (object != m_showIndex) return;
        m_isFirstShow = false;
    }
    page->setPageMagnification(1);
    if (object < 0) {
        page->prepareLoadModel(nullptr, {});
        return;
    }
    setFourButtons(false);
    QPointer<ZRPhotoShowController> self(this);
    page->prepareLoadModel(modelAt(object), [self, page](bool notShown) {
        if (!self || notShown) return;
        // The page that slides in counts as selected already.
        if (page == self->m_current || (self->m_animating && page == self->m_incoming))
            self->setFourButtons(true);
    });
}

void ZRPhotoShowController::selectIndex(int64_t index, bool animated) {
    if (index < 0 || index >= m_displayPhotoIndexs.size() || m_animating) return;
    const int64_t object = m_displayPhotoIndexs[index];
    if (index == m_selectedIndex && !m_current->pageFileModel()) {
        // Nothing shown yet: the selected page itself is prepared.
        preparePage(m_current, object);
        didTransition();
        return;
    }
    if (index == m_selectedIndex) return;
    // The direction has to be known before placePages(0), which puts the incoming page just
    // outside the matching edge before it is shown. m_animating is set before preparePage, because
    // the load callback accepts the incoming page only while a slide is on.
    m_forward = index > m_selectedIndex;
    m_targetIndex = index;
    m_animating = true;
    placePages(0);
    m_incoming->show();
    m_controlBar->raise();
    preparePage(m_incoming, object);
    if (animated && appkit::Animations::enabled()) {
        m_animation.start();
    } else {
        placePages(1);
        completeTransition();
    }
}

void ZRPhotoShowController::completeTransition() {
    // A reload may have cancelled the slide; swapping then would bring the wrong page forward.
    if (!m_animating) return;
    // From here m_incoming is the page that slid out, so it is the one hidden and emptied. Until
    // this point m_selectedIndex still names the old page, which keeps the index and m_current's
    // model a matching pair.
    std::swap(m_current, m_incoming);
    m_incoming->hide();
    m_incoming->flushImageView();
    m_current->move(0, 0);
    m_selectedIndex = m_targetIndex;
    m_animating = false;
    m_listen->raise();
    m_controlBar->raise();  // the bar goes back above the selected page
    didTransition();
}

void ZRPhotoShowController::didTransition() {
    m_controlBar->previousBtn->setMyEnabled(m_selectedIndex != 0);
    // With three photos and index 2, 2 + 1 equals the size and the button goes off; a single
    // entry, also the lone -1, turns both off.
    m_controlBar->nextBtn->setMyEnabled(m_selectedIndex + 1 != m_displayPhotoIndexs.size());
}

void ZRPhotoShowController::goNext() {
    const auto n = count();
    // Checked against the source's count now and against the list: if five photos have shrunk to
    // three before a reload, index 2 stops here.
    if (m_animating || !n || m_selectedIndex + 1 >= *n || m_selectedIndex + 1 >= m_displayPhotoIndexs.size())
        return;
    selectIndex(m_selectedIndex + 1, true);
}

void ZRPhotoShowController::goPrevious() {
    if (m_animating || m_selectedIndex <= 0) return;
    selectIndex(m_selectedIndex - 1, true);
}

// Runs from 0 to 1. At width 1000 and p 0.25, a forward slide has the incoming page at 750 and the
// current one at -250; a backward slide has them at -750 and 250.
void ZRPhotoShowController::placePages(double p) {
    const int w = width();
    if (m_forward) {
        m_incoming->move(static_cast<int>(std::lround((1 - p) * w)), 0);
        m_current->move(static_cast<int>(std::lround(-p * w)), 0);
    } else {
        m_incoming->move(static_cast<int>(std::lround((p - 1) * w)), 0);
        m_current->move(static_cast<int>(std::lround(p * w)), 0);
    }
}

void ZRPhotoShowController::deletePhoto() {
    if (!m_current->didLoad() || !m_delegate) return;
    QPointer<ZRPhotoShowController> self(this);
    const ZRFileModelPtr shown = m_current->pageFileModel();
    appkit::openConfirmSheet(
        window(),
        photoDeleteQuestion(m_delegate->photoShowVCShowsHiddenSpace(this), shown ? shown->name : QString()),
        [self](bool definite) {
            if (!self || !definite || !self->m_delegate) return;
            // The selection as it is now, with the model its page shows.
            self->m_delegate->photoShowVCConformDeleteModel(self, self->m_selectedIndex,
                                                            self->m_current->pageFileModel());
        });
}

void ZRPhotoShowController::downloadPhoto() {
    if (!m_delegate) return;
    // Read once, so that the notice to the source and the copy concern the same photo even if the
    // source changes the selection during its call.
    const int64_t index = m_selectedIndex;
    m_delegate->photoShowVCDownLoadBtnDidClickedWithIndex(this, index);
    if (const ZRFileModelPtr model = modelAt(index))
        ZRPhotoFileManager::sharePhotoManager().copyImageDataFromCacheDirToDownloadsDir(model, this);
}

void ZRPhotoShowController::toggleFullScreen() {
    // Only the window changes here; the button's image and the page follow from eventFilter, so
    // they also follow a change made in another way.
    QWidget *w = window();
    if (w->isFullScreen())
        w->showNormal();
    else
        w->showFullScreen();
}

void ZRPhotoShowController::fullScreenChanged(bool full) {
    m_controlBar->fullScreenBtn->setIsFullScreen(full);
    m_current->resizeImageView();
}

void ZRPhotoShowController::resizeEvent(QResizeEvent *) {
    for (ZROnePageViewController *p : {m_current, m_incoming}) p->setGeometry(0, 0, width(), height());
    if (!m_animating) m_incoming->hide();
    m_listen->setGeometry(rect());
    // Centred, 20 px above the lower edge: in a pager of 1000 by 700 the bar of 400 by 60 lands at
    // 300, 620.
    m_controlBar->move((width() - m_controlBar->width()) / 2, height() - 20 - m_controlBar->height());
}

void ZRPhotoShowController::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // The window's close and full-screen changes are watched on whichever window holds the pager.
    if (window() == m_watchedWindow) return;
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window();
    m_wasFullScreen = m_watchedWindow->isFullScreen();
    m_watchedWindow->installEventFilter(this);
}

bool ZRPhotoShowController::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_watchedWindow) return false;
    if (event->type() == QEvent::Close) {
        if (m_delegate) m_delegate->photoShowVCWillClose(this);
    } else if (event->type() == QEvent::WindowStateChange) {
        const bool full = m_watchedWindow->isFullScreen();
        // Minimising and maximising send this event as well, so only a real change of the
        // full-screen state is passed on.
        if (full != m_wasFullScreen) {
            m_wasFullScreen = full;
            fullScreenChanged(full);
        }
    }
    // The events are only observed; returning true would keep them from the window itself.
    return false;
}
