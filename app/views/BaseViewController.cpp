/*
 * Puts progress boxes and the loading bubbles on a view and takes them away again. The general
 * box, the cancellable box and the window box each have their own guarded pointer, which turns
 * null when the box is deleted. A show normally drops the old box, sets up a new one and hands it
 * to the window's MessageQueue: hold() for boxes that wait, post() for those that go by
 * themselves. The cancel callback is kept apart from its box. A bound list state decides
 * separately whether the view's own bubbles run.
 */
#include "views/BaseViewController.h"

#include <QPalette>

#include "appkit/MessageQueue.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "jobs/QVJob.h"
#include "tools/QVPrivateTools.h"
#include "views/QVListStateView.h"

using appkit::MessageQueue;
using appkit::ProgressOverlay;

BaseViewController::BaseViewController(QWidget *parent) : QWidget(parent) {}

BaseViewController::~BaseViewController() = default;

void BaseViewController::viewDidLoad() {
    // Without this a child widget shows its parent's background and the white palette colour is
    // not painted.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

ProgressOverlay *BaseViewController::HUD() {
    if (!m_HUD) m_HUD = new ProgressOverlay(this);
    return m_HUD;
}

ProgressOverlay *BaseViewController::progressHUD() {
    if (!m_progressHUD) m_progressHUD = new ProgressOverlay(this);
    return m_progressHUD;
}

appkit::LoadingBubbles *BaseViewController::amazingLoadingView() {
    if (!m_amazingLoadingView) {
        auto *v = new appkit::LoadingBubbles(this);
        v->setTintColor(QVColors::loadingTint());
        v->setBackgroundColor(Qt::transparent);
        m_amazingLoadingView = v;
    }
    placeLoadingView();
    m_amazingLoadingView->raise();
    return m_amazingLoadingView;
}

void BaseViewController::placeLoadingView() {
    // A resize can come before the bubbles have been made.
    if (!m_amazingLoadingView) return;
    // Centred horizontally; its top edge at the view's middle in the flipped-up layout, so its box sits
    // just above the centre line. Kept there as the view's size changes (it is often made before the
    // view has its size).
    const int x = static_cast<int>(width() * 0.5 - 50);
    // For a view of 400 x 300, x is 200 - 50 = 150 and y is 300 - 150 - 100 = 50: the box ends at
    // 150, the middle of the height.
    const int y = static_cast<int>(height() - height() * 0.5 - 100);
    m_amazingLoadingView->setGeometry(x, y, 100, 100);
}

void BaseViewController::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeLoadingView();
}

void BaseViewController::showAmazingLoading() {
    amazingLoadingView()->startAnimating();
}

// Goes through the getter, so the bubbles are made here if there are none yet.
void BaseViewController::hiddenAmazingLoading() {
    amazingLoadingView()->stopAnimating();
}

// `state` must not be null, as its signal is connected here. The rule is applied once at the end
// because the state may already be loading when it is bound.
void BaseViewController::bindListState(QVListState *state, QVListStateView *view,
                                       std::function<bool()> alsoBusy) {
    m_listState = state;
    m_listStateView = view;
    m_alsoBusy = std::move(alsoBusy);
    connect(state, &QVListState::changed, this, [this] { updateListIndicator(); });
    updateListIndicator();
}

void BaseViewController::updateListIndicator() {
    // The own bubbles run while `alsoBusy` says so, or when the list wants an indicator that the
    // state view does not draw. Loading with a drawing state view leaves them off; any other
    // indicating state turns them on, and so does a state view that has been destroyed, since its
    // pointer is then null.
    bool own = m_alsoBusy && m_alsoBusy();
    if (m_listState && m_listState->showsIndicator()) {
        const bool viewDraws = m_listStateView && m_listStateView->drawsIndicator();
        own = own || !viewDraws || m_listState->state() != QVListState::State::Loading;
    }
    if (own)
        showAmazingLoading();
    else
        hiddenAmazingLoading();
}

// isVisible() is false while the window is hidden, so running bubbles count only on a shown
// window. findChild() may return null, which the lambda accepts.
bool BaseViewController::isShowingIndicator() const {
    const auto shows = [](const appkit::LoadingBubbles *b) {
        return b && b->isAnimating() && b->isVisible();
    };
    return shows(m_amazingLoadingView) ||
           (m_listStateView && shows(m_listStateView->findChild<appkit::LoadingBubbles *>()));
}

// The pointer is cleared at once and not left to the deletion, which may come later; the next
// HUD() therefore makes a new box.
void BaseViewController::dropHUD() {
    if (m_HUD) m_HUD->removeFromSuperview();
    m_HUD.clear();
}

// A new box each time, so that margin, offset, button and connections of the last one do not carry
// over.
ProgressOverlay *BaseViewController::freshHUD(ProgressOverlay::Mode mode, const QString &label) {
    dropHUD();
    ProgressOverlay *h = HUD();
    h->setMode(mode);
    h->setLabelText(label);
    return h;
}

void BaseViewController::showNormalProgressHUD() {
    MessageQueue::of(this)->hold(freshHUD(ProgressOverlay::Mode::Indeterminate, {}));
}

void BaseViewController::hideProgressHUD() {
    dropHUD();
}

void BaseViewController::showProgressHUDWithInfo(const QString &info) {
    MessageQueue::of(this)->hold(freshHUD(ProgressOverlay::Mode::Indeterminate, info));
}

void BaseViewController::showProgressHUDWithBar() {
    ProgressOverlay *h = freshHUD(ProgressOverlay::Mode::Bar, {});
    connect(h, &ProgressOverlay::buttonPressed, this, &BaseViewController::hudButtonPressed);
    connect(h, &ProgressOverlay::hidden, this, &BaseViewController::hudWasHidden);
    MessageQueue::of(this)->hold(h);
}

void BaseViewController::showProgressHUDWithLabelDeterminate(const QString &info) {
    MessageQueue::of(this)->hold(freshHUD(ProgressOverlay::Mode::Determinate, info));
}

void BaseViewController::showProgressHUDTextOnlyWithText(const QString &text) {
    ProgressOverlay *h = freshHUD(ProgressOverlay::Mode::Text, text);
    h->setMargin(10);
    h->setYOffset(150);
    MessageQueue::of(this)->hold(h);  // stays until the next message removes it
}

void BaseViewController::showProgressHUDAutoDismissWithLoadingInfo(const QString &info) {
    if (m_HUD) {
        // The old box fades out by itself, then leaves the view.
        ProgressOverlay *old = m_HUD;
        old->setRemoveFromSuperViewOnHide(true);
        old->hideAnimated(true);
        // Cleared before HUD() is called, which would otherwise return the box that is fading out.
        m_HUD.clear();
    }
    ProgressOverlay *h = HUD();
    h->setMode(ProgressOverlay::Mode::Text);
    h->setLabelText(info);
    MessageQueue::of(this)->post(h, MessageQueue::kNoticeMs);
}

// The box deletes itself after its turn, so a caller that keeps the returned pointer has to guard
// it.
ProgressOverlay *BaseViewController::showProgressHUDAutoDismissWithOnlyInfo(const QString &info,
                                                                            const QString &kind) {
    dropHUD();
    auto *h = new ProgressOverlay(this);  // not kept: it removes itself once hidden
    h->setObjectName(QStringLiteral("hud.brief"));
    h->setMode(ProgressOverlay::Mode::Text);
    h->setLabelText(info);
    h->setMargin(10);
    h->setYOffset(150);
    h->setRemoveFromSuperViewOnHide(true);
    MessageQueue::of(this)->post(h, MessageQueue::kNoticeMs, kind);
    return h;
}

// No pointer to this box is kept here, so dropHUD() does not touch it and other shows leave it
// alone.
ProgressOverlay *BaseViewController::showProgressHUDWhile(QObject *job, const QString &info) {
    return MessageQueue::of(this)->holdWhile(job, info, this);
}

// An empty result text means there is nothing to report. With `this` as context the connection
// ends with the view, so a job may outlive it.
void BaseViewController::showJobProgress(QVJob *job, const QString &info) {
    if (!job) return;
    showProgressHUDWhile(job, info);
    QPointer<BaseViewController> self(this);
    connect(job, &QVJob::result, this, [self](qint64, const QString &text) {
        if (self && !text.isEmpty()) self->showJobFailure(text);
    });
}

QMessageBox *BaseViewController::showJobFailure(const QString &text) {
    // What could not be done is often long (a file's path and the system's reason): a sheet on the window
    // shows all of it, wrapped, until the user has read it.
    return appkit::openReportSheet(this, QStringLiteral("job.failed"), text,
                                   QVPrivateTools::localizedOrKey(QStringLiteral("QV_Control_Definite")));
}

void BaseViewController::showProgressHUDInWindow() {
    if (m_windowHUD) m_windowHUD->removeFromSuperview();
    // Made for the window, but added to this view; not shown.
    QWidget *host = window() != nullptr ? window() : this;
    auto *h = new ProgressOverlay(host);
    h->setParent(this);
    // Set after setParent(), which moves the box to the new parent's corner; rect() is in this
    // view's coordinates.
    h->setGeometry(rect());
    m_windowHUD = h;
}

void BaseViewController::hideProgressHUDInWindow() {
    if (m_windowHUD) m_windowHUD->removeFromSuperview();
    m_windowHUD.clear();
}

// The former box and its callback are both replaced, even when the new callback is empty. Clearing
// the pointer makes progressHUD() return a new box, so the signals below are connected once per
// box.
void BaseViewController::showProgressHUDWithProgerssWithInfo(const QString &info,
                                                             const QString &withCancelButtonInfo,
                                                             QVEmptyBlock withCancelBlock) {
    if (m_progressHUD) m_progressHUD->removeFromSuperview();
    m_progressHUD.clear();
    m_emptyBlock = std::move(withCancelBlock);
    ProgressOverlay *h = progressHUD();
    h->setMode(ProgressOverlay::Mode::Bar);
    h->setProgress(0);
    h->setLabelText(info);
    // Counts UTF-16 units: "X" gives no button, "OK" does.
    if (withCancelButtonInfo.size() > 1) h->setButtonText(withCancelButtonInfo);
    connect(h, &ProgressOverlay::buttonPressed, this, &BaseViewController::hudButtonPressed);
    connect(h, &ProgressOverlay::hidden, this, &BaseViewController::hudWasHidden);
    MessageQueue::of(this)->hold(h);
}

void BaseViewController::myProgressTaskWithProgress(float progress) {
    ProgressOverlay *h = progressHUD();
    h->setProgress(progress);
    // The float is compared as a double: 0.99f is about 0.99000001 and so ends the box, while
    // 0.989f does not. A fraction that comes after the end makes a new box through the getter,
    // which is not put on screen.
    if (progress >= 0.99) {
        h->setRemoveFromSuperViewOnHide(true);
        h->hideAnimated(true);
        m_progressHUD.clear();
    }
}

// The slot is emptied before the hide starts, so whatever runs on `hidden` no longer finds this
// box. The callback stays stored.
void BaseViewController::hideProgressHUDWithProgressWithInfo() {
    if (!m_progressHUD) return;
    ProgressOverlay *h = m_progressHUD;
    m_progressHUD.clear();
    h->setRemoveFromSuperViewOnHide(true);
    h->hideAnimated(true);
}

void BaseViewController::hudButtonPressed() {
    hideProgressHUDWithProgressWithInfo();
    // Taken out before it runs, so a callback that opens another cancellable box keeps the new
    // box's callback. A moved-from std::function has no certain content, hence the explicit reset.
    QVEmptyBlock block = std::move(m_emptyBlock);  // runs once
    m_emptyBlock = nullptr;
    if (block) block();
}

// Both bar boxes are connected here, and whichever one ended, the general slot is emptied. The
// paths that hide the cancellable box have cleared its pointer beforehand.
void BaseViewController::hudWasHidden() {
    dropHUD();
}
