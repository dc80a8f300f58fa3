/*
 * Each bounds change goes through prepareForNewDisplay, which raises the scroll flag, steps the
 * load state and restarts one settle timer, whose stopScrollAnimated lowers the flag; the
 * callbacks run synchronously inside these calls.
 */
#include "tools/QVRefreshTableLogic.h"

bool QVRefreshTableLogic::isEndReached(const QRectF &documentRect, const QRectF &visibleRect) {
    const float bottom = static_cast<float>(visibleRect.y() + visibleRect.height());
    return bottom >= documentRect.height();
}

int32_t QVRefreshTableLogic::stateAfterBoundsChange(int32_t state, bool endReached) {
    if (!endReached) return 0;  // only the owner's finishedLoading ends a loading state
    if (state == 1) return 2;
    if (state == 2) return 3;
    return 0;
}

void QVRefreshTableLogic::prepareForNewDisplay(const QRectF &documentRect, const QRectF &visibleRect) {
    if (visibleRect.height() >= documentRect.height()) return;  // the content fits: nothing to page or report
    if (!m_isScrollAnimated) {
        m_isScrollAnimated = true;
        if (setTableViewIsScrollAnimated) setTableViewIsScrollAnimated(true, QRectF());
    }
    if (m_isperformSelector) {
        m_settle.cancel();
        m_isperformSelector = false;
    }
    // A 0 must not reach setState: it would overwrite a loading 3.
    if (const int32_t next = stateAfterBoundsChange(m_state, isEndReached(documentRect, visibleRect)))
        setState(next);
    // False only if a callback above re-entered this method and already armed the timer.
    if (!m_isperformSelector) {
        m_lastRect = visibleRect;
        m_settle = plat::Scheduler::current().after(kSettleMs, nullptr, [this] { stopScrollAnimated(); });
        m_isperformSelector = true;
    }
}

void QVRefreshTableLogic::stopScrollAnimated() {
    // Cleared before the callback, so scrolling from inside it starts a new report.
    m_isScrollAnimated = false;
    m_isperformSelector = false;
    if (setTableViewIsScrollAnimated) setTableViewIsScrollAnimated(false, m_lastRect);
}

void QVRefreshTableLogic::setState(int32_t state) {
    // Blocks finishedLoading too, so clear the last-page flag first.
    if (m_isLastPage) return;
    // Stored before the callback, so a finishedLoading inside it leaves 1.
    m_state = state;
    if (state == 3) {
        if (refreshViewDidLoading) refreshViewDidLoading();
    } else if (state == 2) {
        setState(3);
    }
}
