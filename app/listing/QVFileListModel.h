// The table model of the file browser and the hidden space: the listing's entries in three columns (name,
// size, modification time) plus the load-more row after them. A page goes in as two insert ranges (folders
// at the end of the folder block, files at the end); only a reload's reply resets the model. The model keeps
// its own count of the rows it has announced, so every signal matches what rowCount() and data() answer at
// that moment.
#pragma once

#include <QAbstractTableModel>
#include <functional>

#include "listing/QVFileListing.h"

class QVFileListModel final : public QAbstractTableModel {
  public:
    enum Column { NameColumn = 0, SizeColumn = 1, DateColumn = 2, ColumnCount = 3 };
    // LocationRole: where a search result lies (its space and folders), "" for the rows of a folder; the
    // name cell draws it under the name, and the name's tooltip holds it whole.
    enum Role { EntryRole = Qt::UserRole + 1, IsLoadMoreRole, LocationRole };

    // `localize` turns a text key into the shown text.
    QVFileListModel(QVFileListing &listing, std::function<QString(const QString &)> localize,
                    QObject *parent = nullptr);

    // Feeds the list job's answer to the request under way (a page converted on the worker) to the
    // listing and announces what it changed.
    QVFileListChange handleReply(int64_t code, const QVFilePage &page);
    // Removes an entry by identity from the listing and the table; false when it is not listed.
    bool removeEntry(const QString &path, int64_t userId);
    // Removes entries by identity in one go: a few runs of rows leave as remove ranges, more as one reset
    // (a range at a time costs the table a pass over every row). How many rows went.
    int removeEntries(const QList<QVFileInfoPtr> &entries);
    static constexpr int kMaxRemoveRanges = 8;
    // Removes that very entry object; false when it is not listed.
    bool removeEntryObject(const QVFileInfo *entry);
    // A new-folder row first among the folders; its row, or -1 (a search list takes none).
    int insertNewFolder(const QVFileInfoPtr &entry);
    // A search list's batch and end.
    // A search (again): the rows of an earlier one go in one reset.
    void beginSearch();
    void appendSearchResults(const QList<QVNasFileInfoPtr> &results);
    void endSearch();
    // Tells the views that row's cells changed (a name edited in place, a thumbnail arrived).
    void rowChanged(int row);

    int entryCount() const;  // rows that hold an entry
    bool isLoadMoreRow(int row) const { return row == entryCount() && row < rowCount(); }
    QVFileInfoPtr entry(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  private:
    void insertShown(int at, int count, int &shown);
    QString locationOf(const QVFileInfo &entry) const;
    QVFileListing &m_listing;
    std::function<QString(const QString &)> m_localize;
    int m_folders = 0;  // announced folder rows
    int m_files = 0;    // announced file rows
};
