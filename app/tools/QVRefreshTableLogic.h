// The load-more and scroll-report machines of the paged lists' table, without widgets: each bounds change
// of the visible part of the content moves them; the table feeds them its rectangles.
//  Load-more state: 1 idle, 2 end reached (moves on to 3 at once), 3 loading. Reaching the end from 1 asks
//  for the next page once; state 3 ends only by finishedLoading (the owner calls it with every reply, also
//  a failed one), so leaving the end while a page loads and coming back does not ask for it again.
//  Scroll report: YES with the zero rectangle at the first change of scrollable content, NO with the last
//  visible rectangle 0.5 s after the last change.
#pragma once

#include <QRectF>
#include <cstdint>
#include <functional>

#include "platform/Scheduler.h"

class QVRefreshTableLogic final {
  public:
    static constexpr int64_t kSettleMs = 500;
    QVRefreshTableLogic() = default;
    // Shared with the load-more footers. The end is reached when the visible bottom, in single precision,
    // is at or below the content's height.
    static bool isEndReached(const QRectF &documentRect, const QRectF &visibleRect);
    // The state a bounds change moves to (0: none). At the end, 1 becomes 2 and 2 becomes 3; above it a
    // loading state stays, so coming back to the end does not ask for the same page again.
    static int32_t stateAfterBoundsChange(int32_t state, bool endReached);

    // The settle timer points back at this object: it stays where it was made.
    QVRefreshTableLogic(const QVRefreshTableLogic &) = delete;
    QVRefreshTableLogic &operator=(const QVRefreshTableLogic &) = delete;

    std::function<void()> refreshViewDidLoading;
    std::function<void(bool isScrollAnimated, const QRectF &endRect)> setTableViewIsScrollAnimated;

    // The content's rectangle and its visible part, y down from the content's top.
    void prepareForNewDisplay(const QRectF &documentRect, const QRectF &visibleRect);
    void stopScrollAnimated();

    int32_t state() const { return m_state; }
    void setState(int32_t state);
    void finishedLoading() { setState(1); }
    bool isLastPage() const { return m_isLastPage; }
    void setIsLastPage(bool last) { m_isLastPage = last; }
    bool isScrollAnimated() const { return m_isScrollAnimated; }
    QRectF lastRect() const { return m_lastRect; }

  private:
    int32_t m_state = 1;
    bool m_isLastPage = false;
    bool m_isScrollAnimated = false;
    bool m_isperformSelector = false;
    QRectF m_lastRect;
    plat::TimerHandle m_settle;
};
