/*
 * Keeps the entries received so far and decides what to ask for next. reload, refresh and loadMore
 * each hand out a request under a new generation number and remember it as the one in flight; the
 * answer comes back through handleReply, which matches it by that number. Removals and row choices
 * work on the same list, whose size is also the next page's start.
 */
#include "recycle/logic/QVRecycleListing.h"

#include <algorithm>

#include "tools/QVReplyData.h"

QVRecyclePageRequest QVRecycleListing::reload() {
    QVRecyclePageRequest r{++m_generation, 0, kPageSize};
    m_inFlight = r;
    return r;
}

QVRecyclePage QVRecyclePage::fromResponse(const QVNasResponseInfoPtr &response) {
    QVRecyclePage out;
    out.page = qvReplyData<QVNasRecycleFileListInfoPtr>(response);
    return out;
}

QVRecyclePageRequest QVRecycleListing::refresh() {
    const int32_t shown = int32_t(m_entries.size());
    // Rounded up to whole pages: 700 shown gives 2 pages and asks for 1000, and an empty list
    // still asks for 500.
    const int32_t pages = std::max<int32_t>(1, (shown + kPageSize - 1) / kPageSize);
    QVRecyclePageRequest r{++m_generation, 0, pages * kPageSize};
    m_inFlight = r;
    return r;
}

std::optional<QVRecyclePageRequest> QVRecycleListing::loadMore() {
    if (m_isLastPage || m_inFlight || !m_answered) return std::nullopt;
    QVRecyclePageRequest r{++m_generation, int32_t(m_entries.size()), kPageSize};
    m_inFlight = r;
    return r;
}

QVRecycleChange QVRecycleListing::handleReply(uint64_t generation, int64_t responseCode,
                                              const QVNasRecycleFileListInfoPtr &page) {
    QVRecycleChange change;
    if (!m_inFlight || m_inFlight->generation != generation) {
        change.stale = true;
        return change;
    }
    const int32_t start = m_inFlight->start;
    const int32_t asked = m_inFlight->count;
    // Cleared before the failure check, so that after a failed page loadMore can ask for the same
    // start again.
    m_inFlight.reset();
    if (responseCode != 0 || !page) {
        change.failed = true;
        return change;
    }
    m_answered = true;
    if (start == 0) {
        m_entries.clear();
        change.reset = true;
    }
    change.insertedAt = int(m_entries.size());
    for (const auto &e : page->recycleFileList)
        if (e) m_entries.append(e);
    change.inserted = int(m_entries.size()) - change.insertedAt;
    const int64_t shown = int64_t(page->recycleFileList.size());
    const int64_t step = std::max<int64_t>(page->count, shown);
    // Measured against one page even when a refresh asked for more: 500 answered of 1000 asked,
    // with a total of 690, is not short and ends below 690, so more remains.
    m_isLastPage = shown < std::min(asked, kPageSize) || int64_t(start) + step >= int64_t(page->totalCount);
    return change;
}

QList<int> QVRecycleListing::removeEntries(const QList<QVNasRecycleFileInfoPtr> &entries) {
    // Compared by pointer, so an equal copy of an entry removes nothing.
    const QSet<const QVNasRecycleFileInfo *> gone = [&] {
        QSet<const QVNasRecycleFileInfo *> s;
        for (const auto &e : entries) s.insert(e.get());
        return s;
    }();
    QList<int> removed;
    QList<QVNasRecycleFileInfoPtr> kept;
    kept.reserve(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i) {
        if (gone.contains(m_entries[i].get()))
            removed.append(i);
        else
            kept.append(m_entries[i]);
    }
    m_entries = std::move(kept);
    return removed;
}

QList<int> QVRecycleListing::targetRows(int clickedRow, const QList<int> &selectedRows) const {
    QList<int> rows;
    if (clickedRow >= 0 && !selectedRows.contains(clickedRow))
        rows.append(clickedRow);
    else
        rows = selectedRows;
    // Repeated rows collapse here, so each entry is handed out once.
    QList<int> out;
    for (int r : rows)
        if (r >= 0 && r < count() && !out.contains(r)) out.append(r);
    std::sort(out.begin(), out.end());
    return out;
}

bool QVRecycleListing::menuShowsItems(int clickedRow, bool hasSelection) const {
    // A clicked row decides alone; the selection counts only when there is none.
    if (clickedRow >= 0) return clickedRow < count();
    return hasSelection;
}
