/*
 * Holds the entries of one list as a folder block followed by a file block, behind an optional
 * public row, and decides which page to ask for next. A request is recorded as in flight when it
 * is made, and the next reply uses it up; a reply without one is stale. Plain pages change the
 * rows at once, while a refresh gathers its pages aside and swaps them in when the last has
 * arrived. Search lists make no page requests and are filled in batches between beginSearch and
 * endSearch. Each change is returned as row positions, so a table model can announce it.
 */
#include "listing/QVFileListing.h"

#include <QSet>
#include <algorithm>
#include <utility>

#include "jobs/QVListState.h"
#include "session/QVSingletonInterfaceManage.h"

QVFilePageJob *QVFileListing::pageJob(const QVFileListRequest &request, Space space,
                                      const PageSource &standIn, QObject *parent) {
    // The request is captured by copy below because the job runs after this function has returned.
    // A hidden listing takes precedence over the uncached flag, which matters for ordinary folders
    // only.
    const bool hidden = space == Space::Hidden;
    auto *job = new QVFilePageJob(
        [request, hidden, standIn](QVJobDone done,
                                   std::function<void(qint64, qint64)>) -> QVNasRequestInfoPtr {
            if (standIn) {
                standIn(request, std::move(done));
                return nullptr;
            }
            return QVSingletonInterfaceManage::sharedManager().sendToStorage(
                std::move(done), [&request, hidden](QVNasStorageService &storage, QVNasCompletionBlock d) {
                    const auto where = QVNasPathInfo::sharePath(request.path, request.bucketId);
                    return hidden
                               ? storage.qvNasGetHideSpaceFileListByStartIndex(
                                     request.start, request.count, where, request.sequenceType, std::move(d))
                           : request.uncached
                               ? storage.qvNasGetUncachedFileListWithStartIndex(
                                     request.start, request.count, where, request.sequenceType, std::move(d))
                               : storage.qvNasGetFileListWithStartIndex(request.start, request.count, where,
                                                                        request.sequenceType, std::move(d));
                });
        },
        [bucket = hidden ? request.bucketId : -1](const QVNasResponseInfoPtr &response) {
            return QVFilePage::fromResponse(response, bucket);
        },
        parent);
    job->setTimeoutMs(QVListState::kPageTimeoutMs);
    return job;
}

// A missing or non-numeric setting fails the conversion and falls back to sorting by name. A
// stored 0 converts properly and is returned as 0, so the flag decides and not the value.
int64_t QVFileListing::sequenceType(const QSettings &defaults) {
    bool ok = false;
    const qlonglong v = defaults.value(QLatin1String(kSequenceTypeKey)).toLongLong(&ok);
    return ok ? v : kSequenceByName;
}

void QVFileListing::setSequenceType(QSettings &defaults, int64_t type) {
    defaults.setValue(QLatin1String(kSequenceTypeKey), qlonglong(type));
}

// The public row is kept for a root list only; any other kind drops it, so its rows begin with the
// folders. A null folder becomes an empty one because makeRequest reads its path and bucket
// unchecked.
QVFileListing::QVFileListing(Kind kind, QVFileInfoPtr folder, QVFileInfoPtr publicRow)
    : m_kind(kind), m_folder(std::move(folder)), m_publicRow(kind == Root ? std::move(publicRow) : nullptr) {
    if (!m_folder) m_folder = std::make_shared<QVFileInfo>();
}

// Each block that does not hold the row takes its size off the index. With a public row, two
// folders and three files, row 4 becomes 3 behind the public row, then 1 behind the folders, and
// is the second file. A row past the last file gives null.
QVFileInfoPtr QVFileListing::row(int i) const {
    if (i < 0) return nullptr;
    if (i < publicCount()) return m_publicRow;
    i -= publicCount();
    if (i < m_folders.size()) return m_folders[i];
    i -= int(m_folders.size());
    if (i < m_files.size()) return m_files[i];
    return nullptr;
}

// Before the first answer an empty list only means that nothing has arrived yet. A failed reload
// counts as answered and so shows the picture too.
bool QVFileListing::showsEmptyPicture() const {
    return m_kind != Root && m_answered && m_folders.isEmpty() && m_files.isEmpty();
}

// The new request replaces one still in flight. Since this also discards a refresh, refresh and
// continueRefresh must store their collected state after calling it, never before.
QVFileListRequest QVFileListing::makeRequest(int32_t start, int64_t sequenceType) {
    QVFileListRequest r;
    r.start = start;
    r.count = kPageSize;
    r.path = m_folder->path;
    r.bucketId = m_folder->userId;
    r.sequenceType = sequenceType;
    r.uncached = m_uncached;
    m_inFlight = r;
    m_refresh.reset();  // a newer request supersedes a refresh as a whole
    return r;
}

// An answer that still arrives afterwards is stale. The rows and the paging position remain, so
// loadMore can ask for the same page again.
void QVFileListing::dropRequest() {
    m_inFlight.reset();
    m_refresh.reset();
}

// The old rows stay until the answer comes. The uncached choice is remembered and also applies to
// later pages and refreshes, until the next reload sets it anew.
std::optional<QVFileListRequest> QVFileListing::reload(int64_t sequenceType, bool uncached) {
    if (m_kind == Search) return std::nullopt;
    m_uncached = uncached;
    return makeRequest(0, sequenceType);
}

std::optional<QVFileListRequest> QVFileListing::loadMore(int64_t sequenceType) {
    // Before the first answer there is no position to continue from, and a second request while
    // one is in flight would ask for the same page twice.
    if (m_kind == Search || m_isLastPage || m_inFlight || !m_answered) return std::nullopt;
    return makeRequest(m_nextStart, sequenceType);
}

void QVFileListing::clearEntries() {
    m_folders.clear();
    m_files.clear();
}

// A reply carries no mark of its request and is taken as the answer to whichever is in flight, so
// the caller must pass on only that one's. The request is copied out and cleared first;
// continueRefresh refuses to go on while one is still in flight.
QVFileListChange QVFileListing::handleReply(int64_t code, const QVFilePage &page) {
    if (!m_inFlight) {
        QVFileListChange change;
        change.stale = true;
        return change;
    }
    const QVFileListRequest request = *m_inFlight;
    m_inFlight.reset();
    return request.refresh ? applyRefreshPage(request, code, page) : applyPage(request, code, page);
}

// If the device counts 100 and 97 entries were kept, the step is 100, so the next page does not
// repeat three entries. If it counts 0 but three are listed, the step is 3. A step of 0 marks the
// end of the list.
int32_t QVFileListing::stepOf(const QVFilePage &page) {
    // The device's count covers the entries left out of the page; never step back or stand still on a
    // page that holds entries.
    const int32_t listed = int32_t(page.folders.size() + page.files.size());
    return std::max<int32_t>(std::max<int32_t>(page.count, listed), 0);
}

// Foretells whether handleReply would reset the rows, without changing anything. It must be asked
// first, as handleReply uses up the request. A plain request from 0 resets even on failure; a
// refresh resets only with its successful last page. The answer must be kept in step with
// applyPage and applyRefreshPage.
bool QVFileListing::answerResets(int64_t code, const QVFilePage &page) const {
    if (!m_inFlight) return false;
    const bool fails = code != 0 || !page.answered;
    if (!m_inFlight->refresh) return m_inFlight->start == 0;
    if (fails || !m_refresh) return false;
    return !refreshGoesOn(code, page);
}

// Say 200 positions were loaded, the total is 250 and a page steps by 100. After the first page
// the next start is 100, below both limits, so another is needed. After the second it is 200, the
// end of the loaded span, and the refresh is complete although more entries exist.
bool QVFileListing::refreshGoesOn(int64_t code, const QVFilePage &page) const {
    if (!m_inFlight || !m_inFlight->refresh || !m_refresh || code != 0 || !page.answered) return false;
    const int32_t step = stepOf(page);
    const int32_t next = m_inFlight->start + step;
    return step > 0 && next < page.totalCount && next < m_refresh->end;
}

std::optional<QVFileListRequest> QVFileListing::refresh(int64_t sequenceType) {
    if (m_kind == Search || !m_answered) return std::nullopt;
    QVFileListRequest r = makeRequest(0, sequenceType);
    // makeRequest stored its copy before the flag was set, so the flagged request has to be stored
    // again; otherwise the reply would be applied as a plain reload.
    r.refresh = true;
    m_inFlight = r;
    Refresh collecting;
    // The refresh covers as much as had been loaded, so rows the user has paged in do not vanish.
    // After an empty or failed list the position is 0, and the 1 makes any non-empty first page
    // complete it.
    collecting.end = std::max<int32_t>(m_nextStart, 1);  // at least a page
    collecting.sequenceType = sequenceType;
    m_refresh = std::move(collecting);
    return r;
}

std::optional<QVFileListRequest> QVFileListing::continueRefresh() {
    if (!m_refresh || m_inFlight) return std::nullopt;
    // The collected pages are moved out because makeRequest discards the refresh, and put back
    // afterwards. The sort order is the one the refresh began with: pages in different orders
    // would not join into one list.
    Refresh collecting = std::move(*m_refresh);
    QVFileListRequest r = makeRequest(collecting.nextStart, collecting.sequenceType);
    r.refresh = true;
    m_inFlight = r;
    m_refresh = std::move(collecting);
    return r;
}

QVFileListChange QVFileListing::applyRefreshPage(const QVFileListRequest &request, int64_t code,
                                                 const QVFilePage &page) {
    QVFileListChange change;
    if (!m_refresh) {
        change.stale = true;
        return change;
    }
    if (code != 0 || !page.answered) {
        // The rows and the paging stay as they were.
        m_refresh.reset();
        change.failed = true;
        return change;
    }
    Refresh &r = *m_refresh;
    r.folders.append(page.folders);
    r.files.append(page.files);
    const int32_t step = stepOf(page);
    r.nextStart = request.start + step;
    const bool last = step <= 0 || r.nextStart >= page.totalCount;
    // The shown rows have not changed yet, so the model has nothing to announce. The caller is
    // expected to fetch the next page through continueRefresh.
    if (!last && r.nextStart < r.end) {  // as refreshGoesOn says
        change.partial = true;
        return change;
    }
    // Every page shown is in: they replace the rows as one change.
    m_folders = std::move(r.folders);
    m_files = std::move(r.files);
    m_nextStart = r.nextStart;
    m_totalCount = page.totalCount;
    // Stopping at the end of the old span is not the end of the list: with 200 of 250 taken in,
    // this stays false and loadMore continues from 200.
    m_isLastPage = last;
    m_refresh.reset();
    change.reset = true;
    change.folderAt = publicCount();
    change.folderCount = int(m_folders.size());
    change.fileAt = publicCount() + int(m_folders.size());
    change.fileCount = int(m_files.size());
    return change;
}

QVFileListChange QVFileListing::applyPage(const QVFileListRequest &request, int64_t code,
                                          const QVFilePage &page) {
    QVFileListChange change;
    const int32_t start = request.start;
    if (code != 0 || !page.answered) {
        change.failed = true;
        if (start == 0) {
            // A failed reload: nothing of the old listing is current any more.
            clearEntries();
            m_nextStart = 0;
            // Marking the list as finished stops loadMore from continuing a list that has no first
            // page. A reload or a refresh can still ask again.
            m_isLastPage = true;
            m_answered = true;
            change.reset = true;
        }
        // A failed load-more keeps the rows; the same page is asked for next time.
        return change;
    }
    // Clearing comes before the positions are worked out, so after a reload they start right
    // behind the public row.
    if (start == 0) {
        clearEntries();
        change.reset = true;
    }
    m_answered = true;
    const QList<QVFileInfoPtr> &folders = page.folders;
    const QList<QVFileInfoPtr> &files = page.files;
    // Folders are appended before the files' position is taken, so the second range is valid once
    // the first is inserted. With two folders and one file shown, a page of one folder and two
    // files gives folder position 2 and file position 3 + 1 = 4.
    change.folderAt = publicCount() + int(m_folders.size());
    change.folderCount = int(folders.size());
    m_folders.append(folders);
    change.fileAt = publicCount() + int(m_folders.size() + m_files.size());
    change.fileCount = int(files.size());
    m_files.append(files);
    const int32_t step = stepOf(page);
    m_nextStart = start + step;
    m_totalCount = page.totalCount;
    m_isLastPage = step <= 0 || m_nextStart >= page.totalCount;
    return change;
}

// The bucket is compared as well because the same path can exist in two spaces. The first match
// goes, folders before files, and the row returned is the one it had before the removal.
std::optional<int> QVFileListing::removeEntry(const QString &path, int64_t userId) {
    const auto match = [&](const QVFileInfoPtr &f) { return f->path == path && f->userId == userId; };
    std::optional<int> at;
    for (int i = 0; i < m_folders.size(); ++i)
        if (match(m_folders[i])) {
            at = publicCount() + i;
            m_folders.removeAt(i);
            break;
        }
    if (!at)
        for (int i = 0; i < m_files.size(); ++i)
            if (match(m_files[i])) {
                at = publicCount() + int(m_folders.size()) + i;
                m_files.removeAt(i);
                break;
            }
    return at;
}

// Matching by object comes first and is exact; path and bucket serve only those not found that
// way. Null entries are ignored and an entry given twice yields its row once. The rows are
// ascending and count the public row, as removeRowsAt expects.
QList<int> QVFileListing::rowsOf(const QList<QVFileInfoPtr> &entries) const {
    using Id = std::pair<QString, int64_t>;
    QSet<const QVFileInfo *> objects;
    for (const QVFileInfoPtr &e : entries)
        if (e) objects.insert(e.get());
    QList<int> rows;
    QSet<const QVFileInfo *> found;
    const int first = publicCount();
    const auto byObject = [&](const QList<QVFileInfoPtr> &group, int at) {
        for (int i = 0; i < group.size(); ++i)
            if (objects.contains(group[i].get())) {
                rows.append(at + i);
                found.insert(group[i].get());
            }
    };
    byObject(m_folders, first);
    byObject(m_files, first + int(m_folders.size()));
    QSet<Id> missing;
    for (const QVFileInfoPtr &e : entries)
        if (e && !found.contains(e.get())) missing.insert({e->path, e->userId});
    if (missing.isEmpty()) return rows;
    // Some were replaced by a reload: the rest by path and bucket, skipping rows already taken.
    const auto byId = [&](const QList<QVFileInfoPtr> &group, int at) {
        for (int i = 0; i < group.size(); ++i)
            if (!found.contains(group[i].get()) && missing.contains({group[i]->path, group[i]->userId}))
                rows.append(at + i);
    };
    byId(m_folders, first);
    byId(m_files, first + int(m_folders.size()));
    // The second pass appends behind the rows of the first, so the order has to be restored. The
    // early return needs no sort, since folders and then files were walked in row order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Takes out scattered rows in one pass per block instead of shifting the tail for each. The rows
// must be strictly ascending: a repeated one would hold the cursor back and later rows would be
// kept.
void QVFileListing::removeRowsAt(const QList<int> &rows) {
    const auto compact = [&](QList<QVFileInfoPtr> &group, int at) {
        // Skips rows ahead of this block. For rows 8, 9, 10, 11, 30 with ten folders and no public
        // row, the files start at 10, 11 and 30, while the folders stop dropping after 9.
        auto next = std::lower_bound(rows.cbegin(), rows.cend(), at);
        qsizetype kept = 0;
        for (qsizetype i = 0; i < group.size(); ++i) {
            if (next != rows.cend() && *next == at + i) {
                ++next;
                continue;
            }
            if (kept != i) group[kept] = std::move(group[i]);
            ++kept;
        }
        group.resize(kept);
    };
    // The files' start is fixed before the folders shrink, because the given rows refer to the
    // list as it was.
    const int filesAt = publicCount() + int(m_folders.size());
    compact(m_files, filesAt);
    compact(m_folders, publicCount());
}

// Both ends are clipped to the entries, so a range may touch the public row or run past the last
// file without harm to either. With ten folders and three files, row 8 and count 4 remove the
// first two files and the last two folders.
void QVFileListing::removeRows(int row, int count) {
    const int first = std::max(row - publicCount(), 0);
    const int end = std::min(row - publicCount() + count, int(m_folders.size() + m_files.size()));
    if (end <= first) return;
    const int folders = int(m_folders.size());
    // The files' part first, while the folders still sit before it.
    if (end > folders) {
        const int from = std::max(first, folders) - folders;
        m_files.remove(from, end - folders - from);
    }
    if (first < folders) m_folders.remove(first, std::min(end, folders) - first);
}

std::optional<int> QVFileListing::removeEntryObject(const QVFileInfo *entry) {
    const int r = rowOf(entry);
    // One comparison covers both refusals: -1 for an entry not listed and 0 for the public row,
    // which cannot be removed.
    if (r < publicCount()) return std::nullopt;
    const int i = r - publicCount();
    if (i < m_folders.size())
        m_folders.removeAt(i);
    else
        m_files.removeAt(i - int(m_folders.size()));
    return r;
}

// Compares addresses only, so an equal entry from a later reload is not found; removeEntry is the
// way to find it by path and bucket.
int QVFileListing::rowOf(const QVFileInfo *entry) const {
    if (!entry) return -1;
    if (m_publicRow && m_publicRow.get() == entry) return 0;
    for (int i = 0; i < m_folders.size(); ++i)
        if (m_folders[i].get() == entry) return publicCount() + i;
    for (int i = 0; i < m_files.size(); ++i)
        if (m_files[i].get() == entry) return publicCount() + int(m_folders.size()) + i;
    return -1;
}

std::optional<int> QVFileListing::insertNewFolder(QVFileInfoPtr entry) {
    if (m_kind == Search || !entry) return std::nullopt;
    // Put first regardless of the sort order, directly behind the public row if there is one.
    m_folders.prepend(std::move(entry));
    return publicCount();
}

void QVFileListing::beginSearch() {
    // A search asked again (F5) replaces the results of the last one.
    clearEntries();
    m_isLastPage = false;
}

QVFileListChange QVFileListing::appendSearchResults(const QList<QVNasFileInfoPtr> &results) {
    QVFileListChange change;
    // Taken before anything is appended, so the batch forms one unbroken range at the end. All
    // results go into the file block, folders too, which keeps them in the order they arrived.
    change.fileAt = rowCount();
    for (const auto &e : results) {
        if (!e) continue;
        auto f = QVFileInfo::shareFileInfo(e);
        f->isSearchResult = true;
        m_files.append(std::move(f));
        // Counted one by one because null results are skipped and the batch size could be too
        // large.
        ++change.fileCount;
    }
    if (change.fileCount > 0) m_isLastPage = false;
    return change;
}

void QVFileListing::endSearch() {
    m_isLastPage = true;
    // With this set, a search that found nothing shows the empty picture.
    m_answered = true;
}
