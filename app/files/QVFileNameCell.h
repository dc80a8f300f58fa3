// The name column's cell: the entry's checkbox (not on the public-space row), its icon and its name as
// plain text (device names are never read as markup).
#pragma once

#include <QStyledItemDelegate>

class QVFileNameCell : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
