// The recycle bin's table model: the listed entries in three columns (name, size, remaining time) and,
// once there are entries, one load-more row after them. Pages append rows; a reply to the first page
// resets the model; restored or deleted entries leave as row removals.
#pragma once

#include <QAbstractTableModel>
#include <functional>

#include "recycle/logic/QVRecycleListing.h"

class QVRecycleListModel final : public QAbstractTableModel {
  public:
    enum Column { NameColumn = 0, SizeColumn = 1, TimeColumn = 2, ColumnCount = 3 };
    enum Role { EntryRole = Qt::UserRole + 1, IsLoadMoreRole };

    // `localize` turns a text key into the shown text.
    QVRecycleListModel(QVRecycleListing &listing, std::function<QString(const QString &)> localize,
                       QObject *parent = nullptr);

    QVRecycleChange handleReply(uint64_t generation, int64_t responseCode,
                                const QVNasRecycleFileListInfoPtr &page);
    void removeEntries(const QList<QVNasRecycleFileInfoPtr> &entries);

    int entryCount() const { return m_listing.count(); }
    bool isLoadMoreRow(int row) const { return row == entryCount() && row < rowCount(); }
    QVNasRecycleFileInfoPtr entry(int row) const { return m_listing.entry(row); }
    QVRecycleListing &listing() const { return m_listing; }

    // The texts of the size and remaining-time columns.
    static QString sizeText(const QVNasRecycleFileInfo &e);
    static QString timeText(const QVNasRecycleFileInfo &e);
    // Pictures and videos get a thumbnail.
    static bool hasThumbnail(const QString &name);
    // The entry's thumbnail key: the device path, size and bucket, hashed.
    static QString thumbnailKey(const QVNasRecycleFileInfo &e);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  private:
    QVRecycleListing &m_listing;
    std::function<QString(const QString &)> m_localize;
};
