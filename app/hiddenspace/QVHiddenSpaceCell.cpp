/*
 * Draws the name cell of the hidden space's list and turns clicks on its check box and buttons
 * into calls on a listener. Painting, clicks and tooltips take their places from the same
 * rectangle functions, so what is seen is what is hit. Painting asks for a thumbnail each time and
 * shows a stock picture until a worker has decoded the file and the ready callback has run.
 * Decoded pictures stay in a bounded cache that a purge empties.
 */
#include "hiddenspace/QVHiddenSpaceCell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCache>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QToolTip>

#include "appkit/ImageNamed.h"
#include "listing/QVFileListModel.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"

// The position is the operation number: it picks the title below, the place in buttonRect and the
// value sent to the listener, so a reorder has to cover them all.
const char *const QVHiddenSpaceCell::kButtonImages[kButtonCount] = {
    "toolbar_btn_download", "toolbar_btn_move", "hidden_move_out", "toolbar_btn_delete",
    "toolbar_btn_rename"};

const char *const QVHiddenSpaceCell::kButtonTitles[kButtonCount] = {
    "QV_Task_Download_Mobile", "QV_MAC_Private_Move", "QV_Private_Out_To", "QV_Task_Delete",
    "QV_Task_Rename"};

namespace {

// A picture that needs more than this fails to decode: at 4 bytes a pixel, 4000 by 2000 (about 31
// MiB) passes and 4000 by 3000 (about 46) does not.
constexpr int kAllocationLimitMb = 32;

// Decoded thumbnails of the hidden space, main thread only; never in the shared pixmap cache.
struct Thumbnails {
    QCache<QString, QPixmap> decoded{16 * 1024};  // cost in KiB: about 16 MiB
    // Keys being decoded, so that repaints start no second job, and keys whose file failed, not
    // tried again until a purge.
    QSet<QString> pending, unreadable;
    uint64_t epoch = 0;  // a purge makes decodes still under way drop their result
};
Thumbnails &thumbnails() {
    static Thumbnails t;
    return t;
}

// Null when the index carries no entry, which callers check. The pointer is borrowed from the
// model and is not kept past the call.
QVFileInfo *entryAt(const QModelIndex &index) {
    return static_cast<QVFileInfo *>(index.data(QVFileListModel::EntryRole).value<void *>());
}

}  // namespace

QRect QVHiddenSpaceCell::checkBoxRect(const QRect &rect) {
    return QRect(rect.left() + 8, rect.center().y() - 8, 16, 16);
}

QRect QVHiddenSpaceCell::buttonRect(const QRect &rect, int operation) {
    const int right = rect.right() - 6;
    // Counted from the right edge, operation 0 leftmost; the final + 4 takes back the gap after
    // the last button. With right at 294 and a size of S, operation 4 starts at 294 - S and
    // operation 3 at 290 - 2S.
    const int x = right - (kButtonCount - operation) * (kButtonSize + 4) + 4;
    return QRect(x, rect.center().y() - kButtonSize / 2, kButtonSize, kButtonSize);
}

QString QVHiddenSpaceCell::thumbnailPath(QVFileInfo &entry) {
    return QVNasImageDownLibrary::cacheFolder(1, QVImageCacheHiddenSpace) + QLatin1Char('/') +
           entry.cacheName();
}

// Main thread only. Returns the picture if it is in memory; otherwise returns an empty one and may
// start a decode. `ready` runs only when a decode started by this very call ends without a purge
// in between.
QPixmap QVHiddenSpaceCell::thumbnailFor(QVFileInfo &entry, std::function<void()> ready) {
    if (entry.isFolder || (entry.type != QVFileTypeVideo && entry.type != QVFileTypePicture)) return {};
    Thumbnails &t = thumbnails();
    const QString key = entry.cacheName();
    if (QPixmap *pm = t.decoded.object(key)) return *pm;
    if (t.pending.contains(key) || t.unreadable.contains(key)) return {};
    const QString path = thumbnailPath(entry);
    // A missing file is not remembered, so a thumbnail written later is found by the next paint.
    if (!QVFileManager::isExistsFile(path)) return {};
    t.pending.insert(key);
    const uint64_t epoch = t.epoch;
    plat::WorkPool::global().async([key, path, epoch, ready = std::move(ready)] {
        QImageReader reader(path);
        reader.setAllocationLimit(kAllocationLimitMb);
        QImage image = reader.read();
        if (!image.isNull() && (image.width() > 128 || image.height() > 128))
            image = image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        plat::MainQueue::post([key, epoch, image = std::move(image), ready] {
            Thumbnails &t = thumbnails();
            // Returns before touching `pending`: after the purge the same key may already stand
            // for a newer decode, which must keep its mark.
            if (epoch != t.epoch) return;  // purged meanwhile
            t.pending.remove(key);
            if (image.isNull()) {
                t.unreadable.insert(key);
            } else {
                auto *pm = new QPixmap(QPixmap::fromImage(image));
                // The cache owns the pixmap from here and may delete it. A 128 by 96 picture at 4
                // bytes a pixel costs 48, so about 341 fit; the minimum of 1 keeps tiny ones from
                // counting as free.
                t.decoded.insert(key, pm, std::max<qsizetype>(1, qsizetype(image.sizeInBytes() / 1024)));
            }
            // Called after a failure too. The repaint it leads to cannot loop, because the key is
            // now in `unreadable`.
            if (ready) ready();
        });
    });
    return {};
}

void QVHiddenSpaceCell::purgeThumbnails() {
    Thumbnails &t = thumbnails();
    t.decoded.clear();
    t.pending.clear();
    t.unreadable.clear();
    ++t.epoch;
}

int QVHiddenSpaceCell::thumbnailsInMemory() {
    return int(thumbnails().decoded.count());
}

void QVHiddenSpaceCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
    QVFileInfo *entry = entryAt(index);
    if (entry == nullptr) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    const QRect r = option.rect;
    QStyleOptionButton box;
    box.rect = checkBoxRect(r);
    // The box shows the entry's own mark, while the text colour below follows the view's
    // selection.
    box.state = QStyle::State_Enabled | (entry->isSelected ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, opt.widget);
    int x = r.left() + 32;
    QPixmap pm;
    if (entry->isFolder)
        pm = appkit::imageNamed(QStringLiteral("Folder"));
    else
        pm = thumbnailFor(*entry, thumbnailReady);
    if (pm.isNull()) pm = appkit::imageNamed(entry->default_imageName());
    if (!pm.isNull()) {
        const QSize fit = pm.size().scaled(24, 24, Qt::KeepAspectRatio);
        painter->drawPixmap(QRect(QPoint(x + (24 - fit.width()) / 2, r.center().y() - fit.height() / 2), fit),
                            pm);
    }
    x += 32;
    const bool buttons = showsButtons(*entry, index.row());
    const int textRight = buttons ? buttonRect(r, 0).left() - 6 : r.right() - 4;
    painter->save();
    painter->setPen(
        opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect(x, r.top(), std::max(0, textRight - x), r.height());
    // Plain text, elided: markup and control characters in device names show as they are.
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      opt.fontMetrics.elidedText(entry->name, Qt::ElideMiddle, textRect.width()));
    painter->restore();
    if (!buttons) return;
    for (int op = 0; op < kButtonCount; ++op) {
        const QPixmap icon = appkit::imageNamed(QString::fromLatin1(kButtonImages[op]));
        const QRect b = buttonRect(r, op);
        if (!icon.isNull()) {
            const QSize fit = icon.size().scaled(18, 18, Qt::KeepAspectRatio);
            painter->drawPixmap(QRect(b.center() - QPoint(fit.width() / 2, fit.height() / 2), fit), icon);
        }
    }
}

bool QVHiddenSpaceCell::editorEvent(QEvent *event, QAbstractItemModel *model,
                                    const QStyleOptionViewItem &option, const QModelIndex &index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto *mouse = static_cast<QMouseEvent *>(event);
    QVFileInfo *entry = entryAt(index);
    if (entry == nullptr || mouse->button() != Qt::LeftButton)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const QPoint at = mouse->position().toPoint();
    int hit = -1;
    // The hit area is 4 pixels larger on each side than the drawn box, 24 by 24. kButtonCount
    // stands for the check box, as the buttons use the numbers below it.
    if (checkBoxRect(option.rect).adjusted(-4, -4, 4, 4).contains(at)) hit = kButtonCount;
    if (showsButtons(*entry, index.row()))
        for (int op = 0; op < kButtonCount; ++op)
            if (buttonRect(option.rect, op).contains(at)) hit = op;
    if (hit < 0) return QStyledItemDelegate::editorEvent(event, model, option, index);
    // The press is taken too, so that the table does not change the selection under the button.
    if (event->type() == QEvent::MouseButtonPress) return true;
    if (!m_clicked) return true;  // nobody listens: nothing happens
    const int row = index.row();
    // The listener gets the state wanted, the reverse of the present one; the entry is not changed
    // here.
    if (hit == kButtonCount)
        m_clicked->didClickedHiddenSpaceFileNameCellChexboxWithState(!entry->isSelected, row);
    else
        m_clicked->fileCellHiddenSpaceOperationMenuType(unsigned(hit), row);
    return true;
}

bool QVHiddenSpaceCell::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                  const QStyleOptionViewItem &option, const QModelIndex &index) {
    QVFileInfo *entry = entryAt(index);
    if (event->type() == QEvent::ToolTip && entry && showsButtons(*entry, index.row())) {
        for (int op = 0; op < kButtonCount; ++op) {
            if (!buttonRect(option.rect, op).contains(event->pos())) continue;
            QToolTip::showText(event->globalPos(),
                               QVPrivateTools::localizedOrKey(QString::fromLatin1(kButtonTitles[op])), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
