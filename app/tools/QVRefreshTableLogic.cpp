#include "tools/QVRefreshTableLogic.h"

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
    const float bottom = static_cast<float>(visibleRect.y() + visibleRect.height());
    if (bottom >= documentRect.height()) {
        if (m_state == 1)
            setState(2);
        else if (m_state == 2)
            setState(3);
    }
    // Above the end a loading state stays: only the owner's finishedLoading ends it.
    if (!m_isperformSelector) {
        m_lastRect = visibleRect;
        m_settle = plat::Scheduler::current().after(kSettleMs, nullptr, [this] { stopScrollAnimated(); });
        m_isperformSelector = true;
    }
}

void QVRefreshTableLogic::stopScrollAnimated() {
    m_isScrollAnimated = false;
    m_isperformSelector = false;
    if (setTableViewIsScrollAnimated) setTableViewIsScrollAnimated(false, m_lastRect);
}

void QVRefreshTableLogic::setState(int32_t state) {
    if (m_isLastPage) return;
    m_state = state;
    if (state == 3) {
        if (refreshViewDidLoading) refreshViewDidLoading();
    } else if (state == 2) {
        setState(3);
    }
}
