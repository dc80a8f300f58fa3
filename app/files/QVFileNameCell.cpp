/*
 * Draws one row's name cell by hand, left to right, with a running x as the left edge of the next
 * part: panel, checkbox, picture, then text. The entry comes from the model as a raw pointer, the
 * search key from the shared session data at each paint. Pictures come from QVFileThumbnails,
 * which answers at once, possibly with nothing; thumbnailReady is handed over so that the owner
 * can repaint later.
 */
#include "files/QVFileNameCell.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include "appkit/ImageNamed.h"
#include "appkit/QVColors.h"
#include "files/QVFileThumbnails.h"
#include "listing/QVFileListModel.h"
#include "session/QVSingletonData.h"
#include "tools/NSString_escapeURLString.h"

// An empty key is refused first because indexOf finds an empty string at 0, which would count as a
// hit. For "Report.pdf" the key "port" gives 2 and "PORT" gives -1.
qsizetype QVFileNameCell::searchHighlightAt(const QString &shown, bool isSearchResult, const QString &key) {
    if (!isSearchResult || ::isEmpty(key)) return -1;
    return shown.indexOf(key, 0, Qt::CaseSensitive);
}

void QVFileNameCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const {
    auto *entry = static_cast<QVFileInfo *>(index.data(QVFileListModel::EntryRole).value<void *>());
    if (entry == nullptr) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // The style draws just the background and selection here; text and picture follow below.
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
    // Added even when no checkbox was drawn, so that names line up across rows: 8 + 24 + 32 = 64,
    // the value of kTextLeft.
    x += 24;
    const QString icon = isPublic ? QStringLiteral("Folder-p")
                                  : (entry->isFolder ? QStringLiteral("Folder") : entry->default_imageName());
    QPixmap pm = entry->isFolder ? QPixmap() : QVFileThumbnails::shared().pixmapFor(*entry, thumbnailReady);
    // A null pixmap covers folders, types without thumbnails and thumbnails not in yet; all of
    // them fall back to the named icon.
    if (pm.isNull()) pm = appkit::imageNamed(icon);
    if (!pm.isNull()) {
        // Fitted into a 24 by 24 box and centred there: 128 by 256 becomes 12 by 24, drawn 6
        // pixels in.
        const QSize fit = pm.size().scaled(24, 24, Qt::KeepAspectRatio);
        painter->drawPixmap(QRect(QPoint(x + (24 - fit.width()) / 2, r.center().y() - fit.height() / 2), fit),
                            pm);
    }
    x += 32;
    painter->save();
    painter->setPen(
        opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    // A search result says where it lies on a second, quieter line: two results of one name differ there.
    const QString location = index.data(QVFileListModel::LocationRole).toString();
    QRect textRect(x, r.top(), r.right() - x - 4, r.height());
    if (!location.isEmpty()) {
        QFont small = opt.font;
        small.setPixelSize(11);
        const QFontMetrics sm(small);
        // Both lines are centred as one block: heights 16 and 14 in a row of 40 start 5 pixels
        // below its top.
        const int lines = opt.fontMetrics.height() + sm.height();
        const int top = r.top() + (r.height() - lines) / 2;
        textRect = QRect(x, top, r.right() - x - 4, opt.fontMetrics.height());
        const QRect below(x, top + opt.fontMetrics.height(), textRect.width(), sm.height());
        // Keeps the small font and quiet pen from reaching the name drawn afterwards.
        painter->save();
        painter->setFont(small);
        painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.color(QPalette::HighlightedText)
                                                           : opt.palette.color(QPalette::PlaceholderText));
        painter->drawText(below, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          sm.elidedText(location, Qt::ElideMiddle, below.width()));
        painter->restore();
    }
    // Plain text, elided: control characters and markup in device names show as they are.
    const QString shown = opt.fontMetrics.elidedText(entry->name, Qt::ElideMiddle, textRect.width());
    const QString key = QVSingletonData::sharedManager().searchKey;
    // The search runs on the elided text, so the offset fits the string being drawn; a key hidden
    // by the ellipsis is not coloured.
    const qsizetype hit = searchHighlightAt(shown, entry->isSearchResult, key);
    if (hit < 0) {
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    } else {
        QTextLayout layout(shown, opt.font);
        QTextCharFormat accent;
        accent.setForeground(QVColors::accent());
        layout.setFormats({QTextLayout::FormatRange{int(hit), int(key.size()), accent}});
        QTextOption to;
        to.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(to);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(textRect.width());
        layout.endLayout();
        // The layout draws from its top left corner, unlike drawText with its alignment flags, so
        // half the line height is taken off the centre.
        layout.draw(painter, QPointF(textRect.left(), textRect.center().y() - line.height() / 2.0));
    }
    painter->restore();
}
