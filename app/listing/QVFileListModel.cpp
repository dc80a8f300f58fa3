/*
 * Shows a QVFileListing as a table: public entries first, then folders, then files, and one
 * load-more row below them as soon as there is an entry. The listing changes in one step but the
 * view is told in several, so the model keeps its own counts of announced folders and files, and
 * entry() translates between the two. A change is either a reset, after which the counts are read
 * anew from the listing, or a begin/end pair in which the matching count moves. Changes to folders
 * and files must therefore go through this model, not straight to the listing.
 */
#include "listing/QVFileListModel.h"

#include <utility>

#include "listing/QVFileTableRules.h"
#include "session/QVSingletonData.h"

QVFileListModel::QVFileListModel(QVFileListing &listing, std::function<QString(const QString &)> localize,
                                 QObject *parent)
    : QAbstractTableModel(parent), m_listing(listing), m_localize(std::move(localize)) {
    m_folders = listing.folderCount();
    m_files = listing.fileCount();
}

int QVFileListModel::entryCount() const {
    return m_listing.publicCount() + m_folders + m_files;
}

// Between two announcements the listing may hold more folders than the view knows. With 1 public
// entry, 2 announced folders and 4 in the listing, row 3 is the first file for the view but row 5
// of the listing: 1 + 4 + 0.
QVFileInfoPtr QVFileListModel::entry(int row) const {
    if (row < 0 || row >= entryCount()) return nullptr;
    const int pub = m_listing.publicCount();
    if (row < pub) return m_listing.row(row);
    if (row < pub + m_folders) return m_listing.row(row);
    // Files announced so far sit right after every folder the listing holds.
    return m_listing.row(pub + m_listing.folderCount() + (row - pub - m_folders));
}

int QVFileListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    const int n = entryCount();
    // Five entries make six rows, the load-more row being row 5; an empty table has no load-more
    // row either.
    return n == 0 ? 0 : n + 1;
}

int QVFileListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVFileListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const bool loadMore = isLoadMoreRow(index.row());
    if (role == IsLoadMoreRole) return loadMore;
    if (loadMore) {
        // The load-more row has text in the size column alone; other columns and roles are empty.
        if (role != Qt::DisplayRole || index.column() != SizeColumn) return {};
        return m_localize(m_listing.isLastPage() ? QStringLiteral("QV_MAC_No_More")
                                                 : QStringLiteral("QV_MAC_Load_More"));
    }
    const QVFileInfoPtr e = entry(index.row());
    if (!e) return {};
    // A borrowed pointer that does not keep the entry alive, so a receiver must not hold on to it
    // after the entry leaves the listing.
    if (role == EntryRole) return QVariant::fromValue(static_cast<void *>(e.get()));
    if (role == LocationRole) return locationOf(*e);
    if (role == Qt::ToolTipRole && index.column() == NameColumn && m_listing.kind() == QVFileListing::Search)
        return e->name + QLatin1Char('\n') + locationOf(*e);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case NameColumn:
            return e->name;
        case SizeColumn:
            return e->isFolder ? QStringLiteral("-") : e->sizeStr();
        case DateColumn:
            return e->modify_time();
        default:
            return {};
    }
}

QVariant QVFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case NameColumn:
            return m_localize(QStringLiteral("QV_Files_Column_Name"));
        case SizeColumn:
            return m_localize(QStringLiteral("QV_Files_Column_Size"));
        case DateColumn:
            return m_localize(QStringLiteral("QV_Files_Column_Modified"));
        default:
            return {};
    }
}

QString QVFileListModel::locationOf(const QVFileInfo &entry) const {
    if (m_listing.kind() != QVFileListing::Search) return {};
    const QVSingletonData &session = QVSingletonData::sharedManager();
    // Stays empty for an entry that belongs to neither the private nor the public user.
    QString space;
    if (entry.userId == session.privateUserId)
        space = m_localize(QStringLiteral("QV_Main_All_Files"));
    else if (entry.userId == session.publicUserId)
        space = m_localize(QStringLiteral("QV_All_Folder_Public"));
    return filetable::resultLocation(entry.path, space);
}

Qt::ItemFlags QVFileListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (isLoadMoreRow(index.row())) return Qt::ItemIsEnabled;  // never selectable
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// `shown` is m_folders or m_files itself and has to grow between begin and end, since rowCount()
// is computed from it. Three entries into an empty table announce rows 0 to 3, the last being the
// load-more row; two entries at row 4 of a filled one announce rows 4 to 5.
void QVFileListModel::insertShown(int at, int count, int &shown) {
    if (count <= 0) return;
    // Into an empty table the load-more row comes along with the first entries.
    const bool wasEmpty = rowCount() == 0;
    beginInsertRows({}, at, at + count - 1 + (wasEmpty ? 1 : 0));
    shown += count;
    endInsertRows();
}

QVFileListChange QVFileListModel::handleReply(int64_t code, const QVFilePage &page) {
    const bool wasLast = m_listing.isLastPage();
    // Asked before the listing takes the reply, because a reset has to be announced while the old
    // rows still stand.
    if (m_listing.answerResets(code, page)) {
        beginResetModel();
        const QVFileListChange c = m_listing.handleReply(code, page);
        m_folders = m_listing.folderCount();
        m_files = m_listing.fileCount();
        endResetModel();
        return c;
    }
    const QVFileListChange c = m_listing.handleReply(code, page);
    // Folders go first, as the files' position counts them. With 1 public entry, 2 folders and 3
    // files, a reply of 2 folders and 1 file inserts rows 3 to 4, then row 8.
    insertShown(m_listing.publicCount() + m_folders, c.folderCount, m_folders);
    insertShown(m_listing.publicCount() + m_folders + m_files, c.fileCount, m_files);
    // The load-more row's text depends on isLastPage(), so it is repainted when that flips.
    if (wasLast != m_listing.isLastPage() && rowCount() > 0) {
        const QModelIndex i = index(entryCount(), SizeColumn);
        Q_EMIT dataChanged(i, i);
    }
    return c;
}

bool QVFileListModel::removeEntry(const QString &path, int64_t userId) {
    int row = -1;
    // Starts behind the public entries, so those cannot be removed here. Path and user are
    // compared together, as the same path can exist in two spaces.
    for (int i = m_listing.publicCount(); i < entryCount(); ++i) {
        const auto e = entry(i);
        if (e->path == path && e->userId == userId) {
            row = i;
            break;
        }
    }
    if (row < 0) return false;
    const bool lastOne = entryCount() == 1;
    // The last entry takes the load-more row with it.
    beginRemoveRows({}, row, row + (lastOne ? 1 : 0));
    // Decided before the counts move, since the boundary between folders and files is computed
    // from them.
    const bool folder = row < m_listing.publicCount() + m_folders;
    m_listing.removeEntry(path, userId);
    (folder ? m_folders : m_files) -= 1;
    endRemoveRows();
    return true;
}

int QVFileListModel::removeEntries(const QList<QVFileInfoPtr> &entries) {
    // The rows they hold (announced ones only), as runs that never cross from the folders into the files.
    QList<int> rows = m_listing.rowsOf(entries);
    while (!rows.isEmpty() && rows.last() >= entryCount()) rows.removeLast();
    struct Run {
        int row, count;
    };
    QList<Run> runs;
    // The boundary as it was before any removal. A run is broken here so that it lowers one count
    // only: with files from row 3, rows 1, 2, 3 and 4 become the runs 1 to 2 and 3 to 4.
    const int firstFile = m_listing.publicCount() + m_folders;
    for (int i : rows) {
        if (!runs.isEmpty() && runs.last().row + runs.last().count == i && i != firstFile)
            ++runs.last().count;
        else
            runs.append({i, 1});
    }
    const int removed = int(rows.size());
    if (runs.isEmpty()) return 0;
    // Many scattered runs would mean as many separate announcements to the view; beyond the limit
    // one reset replaces them.
    if (runs.size() > kMaxRemoveRanges) {
        beginResetModel();
        m_listing.removeRowsAt(rows);
        m_folders = m_listing.folderCount();
        m_files = m_listing.fileCount();
        endResetModel();
        return removed;
    }
    // From the last run up, so the rows before each run keep their numbers.
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        const bool folder = it->row < firstFile;
        // True when this run is all that is left, which can happen only at the lowest run.
        const bool lastOnes = entryCount() == it->count;
        // The last entries take the load-more row with them.
        beginRemoveRows({}, it->row, it->row + it->count - 1 + (lastOnes ? 1 : 0));
        m_listing.removeRows(it->row, it->count);
        (folder ? m_folders : m_files) -= it->count;
        endRemoveRows();
    }
    return removed;
}

// Finds the row by the entry object instead of path and user. Public entries and rows not yet
// announced are refused with false.
bool QVFileListModel::removeEntryObject(const QVFileInfo *entry) {
    const int row = m_listing.rowOf(entry);
    if (row < m_listing.publicCount() || row >= entryCount()) return false;
    const bool lastOne = entryCount() == 1;
    beginRemoveRows({}, row, row + (lastOne ? 1 : 0));
    const bool folder = row < m_listing.publicCount() + m_folders;
    m_listing.removeEntryObject(entry);
    (folder ? m_folders : m_files) -= 1;
    endRemoveRows();
    return true;
}

// Returns the new folder's row, the first one after the public entries, or -1 during a search,
// where nothing is inserted.
int QVFileListModel::insertNewFolder(const QVFileInfoPtr &entry) {
    if (m_listing.kind() == QVFileListing::Search) return -1;
    const int at = m_listing.publicCount();
    const bool wasEmpty = rowCount() == 0;
    // In an empty table this announces rows 0 to 1, the folder and the load-more row.
    beginInsertRows({}, at, at + (wasEmpty ? 1 : 0));
    m_listing.insertNewFolder(entry);
    m_folders += 1;
    endInsertRows();
    return at;
}

void QVFileListModel::beginSearch() {
    beginResetModel();
    m_listing.beginSearch();
    m_folders = m_listing.folderCount();
    m_files = m_listing.fileCount();
    endResetModel();
}

void QVFileListModel::appendSearchResults(const QList<QVNasFileInfoPtr> &results) {
    const bool wasLast = m_listing.isLastPage();
    const QVFileListChange c = m_listing.appendSearchResults(results);
    // Results are announced through the file count, so they go below the rows already shown.
    insertShown(m_listing.publicCount() + m_folders + m_files, c.fileCount, m_files);
    if (wasLast != m_listing.isLastPage() && rowCount() > 0) {
        const QModelIndex i = index(entryCount(), SizeColumn);
        Q_EMIT dataChanged(i, i);
    }
}

void QVFileListModel::endSearch() {
    m_listing.endSearch();
    // No rows change here; entryCount() is the load-more row's number, and that row is repainted
    // across its columns.
    if (rowCount() > 0) Q_EMIT dataChanged(index(entryCount(), 0), index(entryCount(), ColumnCount - 1));
}

void QVFileListModel::rowChanged(int row) {
    // Out-of-range rows are ignored; the load-more row is in range and can be repainted this way
    // too.
    if (row >= 0 && row < rowCount()) Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}
