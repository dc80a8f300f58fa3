// The recycle bin's name cell: the row's check box, the thumbnail or type icon, the name as plain text
// and, while the mouse is over the row (its name or remaining-time cell) and the row is not checked, a
// restore and a delete button at the right end. The list owns the hover row and the clicks; the cell
// only draws and says where its parts are.
#pragma once

#include <QStyledItemDelegate>
#include <functional>

class QVRecycleCell : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row the mouse is over (-1: none).
    std::function<int()> hoverRow;
    // The picture shown for an entry: its thumbnail when one is on disk, else null (the type icon shows).
    std::function<QPixmap(int row)> thumbnail;

    static QRect checkBoxRect(const QRect &cell);
    static QRect restoreButtonRect(const QRect &cell);
    static QRect deleteButtonRect(const QRect &cell);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
