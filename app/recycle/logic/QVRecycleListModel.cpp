/*
 * Presents a recycle listing as table rows and wraps changes to it in the signals Qt views rely
 * on. Replies and removals go through handleReply and removeEntries here, because changing the
 * listing directly would leave attached views with stale rows; requests are made on the listing
 * itself. Row counts, cell values and the closing row are read from the listing on each call, so
 * the listing must outlive the model.
 */
#include "recycle/logic/QVRecycleListModel.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "tools/QVFileManager.h"
#include "tools/QVFileType.h"
#include "tools/QVPrivateTools.h"

QVRecycleListModel::QVRecycleListModel(QVRecycleListing &listing,
                                       std::function<QString(const QString &)> localize, QObject *parent)
    : QAbstractTableModel(parent), m_listing(listing), m_localize(std::move(localize)) {}

QString QVRecycleListModel::sizeText(const QVNasRecycleFileInfo &e) {
    // Clamped before the cast, since a size of -1 would become a huge unsigned number.
    return e.isFolder ? QStringLiteral("-")
                      : QVPrivateTools::formattedFileSize(uint64_t(std::max<int64_t>(e.size, 0)));
}

QString QVRecycleListModel::timeText(const QVNasRecycleFileInfo &e) {
    // A negative remaining time counts as 0; 10921 seconds read as 03:02:01.
    return QVPrivateTools::getTimeWithBootTime(std::max<int64_t>(e.remainSurvivalTime, 0));
}

bool QVRecycleListModel::hasThumbnail(const QString &name) {
    const int64_t type = QVPrivateTools::fileTypeForName(name).fileType;
    return type == QVFileTypePicture || type == QVFileTypeVideo;
}

QString QVRecycleListModel::thumbnailKey(const QVNasRecycleFileInfo &e) {
    return QVFileManager::urlFormatAndMD5WithPath(QVFileManager::qvAnitFormatResultPath(e.fullName) + '+' +
                                                  QString::number(e.size) + '+' +
                                                  QString::number(e.bucketId));
}

int QVRecycleListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    const int n = entryCount();
    return n == 0 ? 0 : n + 1;
}

int QVRecycleListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVRecycleListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const bool loadMore = isLoadMoreRow(index.row());
    // Answered for entry rows too, so a view can tell the two kinds of row apart.
    if (role == IsLoadMoreRole) return loadMore;
    if (loadMore) {
        if (role != Qt::DisplayRole || index.column() != SizeColumn) return {};
        return m_localize(m_listing.isLastPage() ? QStringLiteral("QV_MAC_No_More")
                                                 : QStringLiteral("QV_MAC_Load_More"));
    }
    const QVNasRecycleFileInfoPtr e = entry(index.row());
    if (!e) return {};
    // A raw pointer that owns nothing: it is good only while the listing or another holder keeps
    // the entry.
    if (role == EntryRole) return QVariant::fromValue(static_cast<void *>(e.get()));
    if (role == Qt::ToolTipRole && index.column() == NameColumn) return e->name;
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case NameColumn:
            return e->name;
        case SizeColumn:
            return sizeText(*e);
        case TimeColumn:
            return timeText(*e);
        default:
            return {};
    }
}

QVariant QVRecycleListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case NameColumn:
            return m_localize(QStringLiteral("QV_Files_Column_Name"));
        case SizeColumn:
            return m_localize(QStringLiteral("QV_Files_Column_Size"));
        case TimeColumn:
            return m_localize(QStringLiteral("QV_Me_RecycleBin_Column_Remain"));
        default:
            return {};
    }
}

Qt::ItemFlags QVRecycleListModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (isLoadMoreRow(index.row())) return Qt::ItemIsEnabled;  // never selectable
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVRecycleChange QVRecycleListModel::handleReply(uint64_t generation, int64_t responseCode,
                                                const QVNasRecycleFileListInfoPtr &page) {
    const bool wasLast = m_listing.isLastPage();
    // Asked before the listing changes, because beginResetModel has to come before the old entries
    // go, and the listing reports a reset only afterwards. Stale and failed replies take the path
    // below, where nothing is inserted and no signal goes out.
    if (m_listing.replyResets(generation, responseCode, page)) {
        beginResetModel();
        const QVRecycleChange c = m_listing.handleReply(generation, responseCode, page);
        endResetModel();
        return c;
    }
    const int before = rowCount();
    const int entriesBefore = entryCount();
    const QVRecycleChange c = m_listing.handleReply(generation, responseCode, page);
    // With 500 entries listed and 200 more arriving, rows 500 to 699 are new and the closing row
    // moves from 500 to 700.
    if (c.inserted > 0) {
        // The listing has the rows already; announce them (with the load-more row into an empty table).
        beginInsertRows({}, entriesBefore, entriesBefore + c.inserted - 1 + (before == 0 ? 1 : 0));
        endInsertRows();
    }
    // The closing row's text depends on this flag, so a flip has to repaint its cell even when no
    // rows were added.
    if (wasLast != m_listing.isLastPage() && rowCount() > 0) {
        const QModelIndex i = index(entryCount(), SizeColumn);
        Q_EMIT dataChanged(i, i);
    }
    return c;
}

void QVRecycleListModel::removeEntries(const QList<QVNasRecycleFileInfoPtr> &entries) {
    // The indexes are all found before the first removal, so the caller may pass the listing's own
    // entries. Duplicates count once and entries no longer listed are skipped.
    QList<int> rows;
    for (const auto &e : entries) {
        const int i = m_listing.entries().indexOf(e);
        if (i >= 0 && !rows.contains(i)) rows.append(i);
    }
    // Highest first: removing row 5 leaves row 2 where it is, while the other order would shift
    // the rows still to go.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int r : rows) {
        // The last entry takes the load-more row with it.
        const bool lastOne = entryCount() == 1;
        beginRemoveRows({}, r, r + (lastOne ? 1 : 0));
        m_listing.removeAt(r);
        endRemoveRows();
    }
}
