#include "files/QVFileNameCell.h"

#include <QApplication>
#include <QPainter>

#include "appkit/ImageNamed.h"
#include "files/logic/QVFileListModel.h"
#include "session/QVSingletonData.h"

void QVFileNameCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const {
    auto *entry = static_cast<QVFileInfo *>(index.data(QVFileListModel::EntryRole).value<void *>());
    if (entry == nullptr) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    const QRect r = option.rect;
    const bool isPublic = entry->isFolder && entry->path == QStringLiteral("/") &&
                          entry->userId == QVSingletonData::sharedManager().publicUserId;
    int x = r.left() + 8;
    if (!isPublic) {
        QStyleOptionButton box;
        box.rect = QRect(x, r.center().y() - 8, 16, 16);
        box.state = QStyle::State_Enabled | (entry->isSelected ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);
    }
    x += 24;
    const QString icon = isPublic ? QStringLiteral("Folder-p")
                                  : (entry->isFolder ? QStringLiteral("Folder") : entry->default_imageName());
    const QPixmap pm = appkit::imageNamed(icon);
    if (!pm.isNull()) painter->drawPixmap(QRect(x, r.center().y() - 12, 24, 24), pm);
    x += 32;
    painter->save();
    painter->setPen(
        opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect(x, r.top(), r.right() - x - 4, r.height());
    // Plain text, elided: control characters and markup in device names show as they are.
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      opt.fontMetrics.elidedText(entry->name, Qt::ElideMiddle, textRect.width()));
    painter->restore();
}
