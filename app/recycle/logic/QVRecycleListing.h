// The recycle bin's entries and paging, without widgets.
//  - Pages of 500 in the device's order. A page is the last when it is short or when its start plus its
//    count reaches the bin's total; a bin of exactly 500 entries ends with its first page.
//  - A refresh (after this program changed the bin or a folder its entries came from) asks again from the
//    first entry for every entry shown, so the rows that remain keep their place.
//  - One request at a time: a reply is applied only when it answers the latest request (a refresh while
//    a further page is under way drops that page's reply). A failed page changes nothing.
//  - The next page starts at the number of entries listed: restored and deleted entries leave the device
//    and the list together, so the device's offsets match the list's count.
//  - Which rows an action works on (right-click, selection, hover) and which menu items show.
#pragma once

#include <QList>
#include <QSet>
#include <cstdint>
#include <optional>

#include "model/QVNasResponseInfo.h"
#include "model/QVNasShareFileInfo.h"

struct QVRecyclePageRequest {
    uint64_t generation = 0;
    int32_t start = 0;
    int32_t count = 0;
};

// A page as the device answered it, unpacked on the thread that answered.
struct QVRecyclePage {
    QVNasRecycleFileListInfoPtr page;

    // A success without a page is no answer.
    int64_t codeFor(int64_t code) const { return code == 0 && !page ? -1 : code; }
    static QVRecyclePage fromResponse(const QVNasResponseInfoPtr &response);
};

struct QVRecycleChange {
    bool stale = false;   // a superseded request's reply
    bool failed = false;  // the request failed: nothing changed
    bool reset = false;   // every entry replaced (a reply to start 0)
    int insertedAt = 0;   // entries appended at this index...
    int inserted = 0;     // ...this many
};

class QVRecycleListing final {
  public:
    static constexpr int32_t kPageSize = 500;

    // The first page; supersedes any request under way.
    QVRecyclePageRequest reload();
    // The entries shown asked for again from the first (at least a page); supersedes any request under way.
    QVRecyclePageRequest refresh();
    // The next page; none after the last page, before the first reply or while a request is under way.
    std::optional<QVRecyclePageRequest> loadMore();
    QVRecycleChange handleReply(uint64_t generation, int64_t responseCode,
                                const QVNasRecycleFileListInfoPtr &page);

    // Whether that reply would replace every entry: the current request's successful reply to start 0.
    bool replyResets(uint64_t generation, int64_t responseCode,
                     const QVNasRecycleFileListInfoPtr &page) const {
        return m_inFlight && m_inFlight->generation == generation && m_inFlight->start == 0 &&
               responseCode == 0 && page != nullptr;
    }
    void removeAt(int i) {
        if (i >= 0 && i < m_entries.size()) m_entries.removeAt(i);
    }
    // Takes the given entries (by identity) out of the list; the indexes they had, ascending.
    QList<int> removeEntries(const QList<QVNasRecycleFileInfoPtr> &entries);

    int count() const { return int(m_entries.size()); }
    QVNasRecycleFileInfoPtr entry(int i) const {
        return i >= 0 && i < m_entries.size() ? m_entries[i] : nullptr;
    }
    const QList<QVNasRecycleFileInfoPtr> &entries() const { return m_entries; }
    bool isLastPage() const { return m_isLastPage; }
    bool isRequesting() const { return m_inFlight.has_value(); }
    bool hasAnswered() const { return m_answered; }

    // The rows an action from the menu or the top buttons works on: with a clicked row (right-click), the
    // selection when it holds that row, else the clicked row alone; without one (-1), the selection. Rows
    // without an entry are left out; ascending.
    QList<int> targetRows(int clickedRow, const QList<int> &selectedRows) const;
    // Whether the context menu shows its items: not on the load-more row, and not on empty space with
    // nothing selected.
    bool menuShowsItems(int clickedRow, bool hasSelection) const;

  private:
    QList<QVNasRecycleFileInfoPtr> m_entries;
    bool m_isLastPage = false;
    bool m_answered = false;
    uint64_t m_generation = 0;
    std::optional<QVRecyclePageRequest> m_inFlight;
};
