// The name column's cell: the entry's checkbox (not on the public-space row), its icon and its name as
// plain text (device names are never read as markup). In search results the first occurrence of the search
// key (same letter case) is coloured through a text format, never through rich text, and a second, quieter
// line says where the result lies (its space and folders).
#pragma once

#include <QStyledItemDelegate>
#include <functional>

class QVFileNameCell : public QStyledItemDelegate {
  public:
    static constexpr int kTextLeft = 64;  // where the name starts within the cell
    using QStyledItemDelegate::QStyledItemDelegate;
    // Runs when a thumbnail the cell asked for has been decoded (the owner repaints).
    std::function<void()> thumbnailReady;
    // Where the search key is coloured in the shown name: its first occurrence, same letter case; -1 for
    // none (not a search result, or an empty key).
    static qsizetype searchHighlightAt(const QString &shown, bool isSearchResult, const QString &key);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
