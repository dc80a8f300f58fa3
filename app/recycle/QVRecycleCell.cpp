/*
 * Draws the name cell of a recycle list row and fixes where its parts lie. The rectangle functions
 * depend on the cell's rectangle alone, so painting and click tests that use them agree on the
 * places. paint gets the entry from the model by role and works from the background up to the
 * hover buttons, with the name cut short to leave them room.
 */
#include "recycle/QVRecycleCell.h"

#include <QApplication>
#include <QPainter>

#include "appkit/ImageNamed.h"
#include "recycle/logic/QVRecycleListModel.h"
#include "tools/QVPrivateTools.h"

// In a row 40 pixels high at y 0 the centre is 19, so the box covers y 11 to 26.
QRect QVRecycleCell::checkBoxRect(const QRect &cell) {
    return {cell.left() + 8, cell.center().y() - 8, 16, 16};
}

// With the cell's right edge at 299 this button covers x 269 to 292 and the restore button 239 to
// 262, which leaves 6 pixels between them.
QRect QVRecycleCell::deleteButtonRect(const QRect &cell) {
    return {cell.right() - 30, cell.center().y() - 12, 24, 24};
}

QRect QVRecycleCell::restoreButtonRect(const QRect &cell) {
    return deleteButtonRect(cell).translated(-30, 0);
}

void QVRecycleCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const {
    auto *entry =
        static_cast<QVNasRecycleFileInfo *>(index.data(QVRecycleListModel::EntryRole).value<void *>());
    if (entry == nullptr) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    const QRect r = option.rect;
    QStyleOptionButton box;
    box.rect = checkBoxRect(r);
    box.state = QStyle::State_Enabled | (entry->isSelected ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);

    int x = r.left() + 32;
    QPixmap pm = thumbnail ? thumbnail(index.row()) : QPixmap();
    if (pm.isNull())
        pm = appkit::imageNamed(entry->isFolder ? QStringLiteral("Folder")
                                                : QVPrivateTools::fileTypeForName(entry->name).imagePath);
    if (!pm.isNull()) {
        // The picture keeps its proportions inside a 28 pixel square: 56 x 28 becomes 28 x 14 and
        // is centred.
        const QSize s = pm.size().scaled(28, 28, Qt::KeepAspectRatio);
        painter->drawPixmap(QRect(QPoint(x + (28 - s.width()) / 2, r.center().y() - s.height() / 2), s), pm);
    }
    x += 36;

    const bool hovering = !entry->isSelected && hoverRow && hoverRow() == index.row();
    const int textRight = hovering ? restoreButtonRect(r).left() - 6 : r.right() - 4;
    painter->save();
    painter->setPen(
        opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    // A very narrow column would give a negative width, hence the lower limit of 0.
    const QRect textRect(x, r.top(), std::max(0, textRight - x), r.height());
    // Device names are plain text, elided in the middle.
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      opt.fontMetrics.elidedText(entry->name, Qt::ElideMiddle, textRect.width()));
    painter->restore();

    if (hovering) {
        const QPixmap restore = appkit::imageNamed(QStringLiteral("recycle_restore"));
        const QPixmap remove = appkit::imageNamed(QStringLiteral("recycle_delete"));
        painter->drawPixmap(restoreButtonRect(r), restore);
        painter->drawPixmap(deleteButtonRect(r), remove);
    }
}
