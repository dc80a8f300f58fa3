/*
 * Draws the cells of the transfer lists and turns clicks and tooltips on them into actions. The
 * delegates hold no row state: each call takes the task from the index, and the pure functions in
 * operatecell give the geometry and the shortened texts. Painting and hit testing go through the
 * same rectangles, so a part moves in both at once. A press on a button or check box is consumed
 * and the release acts, through QVTransferCommands and then the delegate that the list passed in.
 * Column widths come from the same text rooms that the painting uses.
 */
#include "transfers/QVOperateCells.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTextLayout>
#include <QToolTip>

#include "appkit/ImageNamed.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "appkit/Workspace.h"
#include "platform/Log.h"
#include "tools/QVPrivateTools.h"
#include "transfers/QVTaskRowThumbnails.h"
#include "transfers/QVTransferTaskModel.h"
#include "transfers/logic/QVTransferCommands.h"
#include "transfers/logic/QVTransferRows.h"
#include "views/QVTableView.h"

#define QVC_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)

namespace {

QString loc(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// Paints the item's panel alone, selection included, on a copy of the option without text and
// icon. It has to come first in a paint, since everything else of the cell goes on top of it.
void drawBackground(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) {
    QStyleOptionViewItem opt = option;
    opt.text.clear();
    opt.icon = QIcon();
    (void)index;
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
}

QColor textColor(const QStyleOptionViewItem &option) {
    return option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                 : QVColors::rowText();
}

// The rows' pictures by name, kept in the pixmap cache: a frame paints four per row, and a lookup by name
// goes through the resources and the icon theme.
QPixmap rowImage(const QString &name) {
    // The pixmap cache is shared by the whole application, so the prefix keeps these names apart
    // from other keys.
    const QString key = QStringLiteral("qv-row-image:") + name;
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        pm = appkit::imageNamed(name);
        QPixmapCache::insert(key, pm);
    }
    return pm;
}

// Scales the picture into `r`; a name without a picture draws nothing. The disabled look is the
// same picture at 35 % opacity, set between save and restore so that it does not carry over to
// what is painted next.
void drawIcon(QPainter *painter, const QRect &r, const QString &name, bool enabled = true) {
    const QPixmap pm = rowImage(name);
    if (pm.isNull()) return;
    if (!enabled) {
        painter->save();
        painter->setOpacity(0.35);
        painter->drawPixmap(r, pm);
        painter->restore();
        return;
    }
    painter->drawPixmap(r, pm);
}

// The file kind's picture of a task's item.
QString plainImageOf(QVTaskInfo &task) {
    // The cast yields null both for a task without an item and for an item that is no QVFileInfo;
    // either gets the unknown file's picture.
    auto file = std::dynamic_pointer_cast<QVFileInfo>(task.getTaskOperateInfo());
    return file ? file->default_imageName() : QStringLiteral("file_unknown");
}

// A click that ends on the cell's part at `rect`.
bool releasedIn(QEvent *event, const QRect &rect) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto *me = static_cast<QMouseEvent *>(event);
    return me->button() == Qt::LeftButton && rect.contains(me->position().toPoint());
}

// Takes a press of whichever mouse button, while releasedIn wants the left one: the cells use this
// to consume a press, and releasedIn to act.
bool isPressOrDoubleIn(QEvent *event, const QRect &rect) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    return rect.contains(static_cast<QMouseEvent *>(event)->position().toPoint());
}

}  // namespace

namespace operatecell {
// Centred on the cell's height. In a cell 48 high starting at 0, center().y() is 23, so the box
// covers y 15 to 30 and x 8 to 23.
QRect checkBoxRect(const QRect &cell) {
    return QRect(cell.left() + 8, cell.center().y() - 8, 16, 16);
}
// The 32 is the 24 pixel icon that paint() draws 8 pixels after the box, plus a gap of 8. In a
// cell 1000 wide the box ends at x 23, the text starts at 63 and has 999 - 63 - 4 = 932 pixels.
// Change it together with the icon's place in paint().
QRect nameTextRoom(const QRect &cell) {
    const int x = checkBoxRect(cell).right() + 8 + 32;
    return QRect(x, cell.top(), cell.right() - x - 4, cell.height());
}
// Shortens a title to `width` while keeping what follows the item's name. For the title "Photos
// (3/40)" and the name "Photos", the addition " (3/40)" stays whole and the name is cut in its
// middle. With a width of 120 and an addition of 50 pixels, the name gets 70. A title that does
// not extend the name, or an addition that leaves no room even for an ellipsis, is cut in its
// middle as a whole.
QString nameText(const QFontMetrics &fm, const QString &title, const QString &name, int width) {
    if (fm.horizontalAdvance(title) <= width) return title;
    if (!name.isEmpty() && title.size() > name.size() && title.startsWith(name)) {
        const QString addition = title.mid(name.size());
        const QString ellipsis(QChar(0x2026));
        const int room = width - fm.horizontalAdvance(addition);
        // As much of the name as the room leaves, at least its ellipsis: the count is what changes.
        if (room >= fm.horizontalAdvance(ellipsis)) {
            const QString cut = fm.elidedText(name, Qt::ElideMiddle, room);
            // elidedText may return nothing in a very narrow room; the ellipsis then stands for
            // the name, so the addition does not appear alone.
            return (cut.isEmpty() ? ellipsis : cut) + addition;
        }
    }
    return fm.elidedText(title, Qt::ElideMiddle, width);
}
// Buttons are 22 pixels square, 32 apart, leaving 10 between them: in a cell starting at 0, button
// 0 covers x 8 to 29 and button 2 covers 72 to 93. Painting, clicks and tooltips all ask here, so
// the index has to mean the same button in all three.
QRect buttonRect(const QRect &cell, int i) {
    return QRect(cell.left() + 8 + i * 32, cell.center().y() - 11, 22, 22);
}
// Takes 14 pixels off the width and 8 off the height: a cell of 1000 by 48 leaves 986 by 40.
QRect stateTextRoom(const QRect &cell) {
    return cell.adjusted(6, 4, -8, -4);
}
// The inverse of nameTextRoom, measured on a sample cell: 1000 - 932 = 68 pixels go to box, icon
// and margins, so a title 200 wide needs a cell of 268. The sample's size does not matter, because
// the margins are fixed.
int nameCellWidthFor(const QFontMetrics &fm, const QString &title) {
    const QRect cell(0, 0, 1000, 48);
    return fm.horizontalAdvance(title) + (cell.width() - nameTextRoom(cell).width());
}
// The width at which a title with an addition is still readable: "holiday-2023.mp4" counts as
// "holid…3.mp4" plus the addition, while a name of up to ten characters counts whole. A title that
// adds nothing to the name returns 0, which asks for no minimum.
int nameCellLeastFor(const QFontMetrics &fm, const QString &title, const QString &name) {
    if (name.isEmpty() || title.size() <= name.size() || !title.startsWith(name)) return 0;
    // Five characters each side: the middle cut keeps about as many at each end, four of them at least.
    constexpr qsizetype kSide = 5;
    const QString part =
        name.size() <= 2 * kSide ? name : name.left(kSide) + QChar(0x2026) + name.right(kSide);
    return nameCellWidthFor(fm, part + title.mid(name.size()));
}
QRect sizeTextRoom(const QRect &cell) {
    return cell.adjusted(6, 0, -4, 0);
}
int sizeCellWidthFor(const QFontMetrics &fm, const QString &text) {
    const QRect cell(0, 0, 1000, 48);
    return fm.horizontalAdvance(text) + (cell.width() - sizeTextRoom(cell).width());
}
// Measures one line. With the 14 pixels of margins, a text 200 wide needs a cell of 214.
int stateCellWidthFor(const QFontMetrics &fm, const QString &text) {
    const QRect cell(0, 0, 1000, 48);
    return fm.horizontalAdvance(text) + (cell.width() - stateTextRoom(cell).width());
}
// Gives the state column what it wants, up to `most`, if the names still fit beside it; otherwise
// the names are held at `nameLeast` and the state takes the rest. With room 600, nameWant 500,
// stateWant 500, least 120, most 400 and nameLeast 250, the wish is capped at 400, 500 + 400 does
// not fit, and the state gets 600 - 250 = 350. `least` wins over everything, even when the columns
// then exceed the room.
int stateColumnWidth(int room, int nameWant, int stateWant, int least, int most, int nameLeast) {
    const int want = std::min(stateWant, most);
    if (nameWant + want <= room) return std::max(least, want);
    return std::max(least, std::min(want, room - std::min(nameWant, nameLeast)));
}
// The size column is never squeezed here; the state column gives way, down to stateLeast. With
// nameWant 500, nameLeast 200, size 100 and state 400, a room of 800 leaves the state at 400,
// since 200 + 100 + 400 fits. A room of 600 cuts it to 600 - 200 - 100 = 300. If even stateLeast
// does not fit, the sum exceeds the room.
ColumnWidths listColumnWidths(int room, int nameWant, int sizeWant, int sizeLeast, int stateWant,
                              int stateLeast, int nameLeast) {
    ColumnWidths w;
    w.size = std::max(sizeWant, sizeLeast);
    w.state = std::max(stateWant, stateLeast);
    // A name that wants less than the minimum keeps just what it wants, so short names reserve no
    // unused space.
    const int nameKept = std::min(nameWant, nameLeast);
    // The state's texts give way only once the names are down to what they keep.
    if (nameKept + w.size + w.state > room) w.state = std::max(stateLeast, room - nameKept - w.size);
    return w;
}
// Breaks a failure's text into at most two lines. Other texts, and those that fit, come back as
// one line, cut at its end if it is too wide.
QStringList stateLines(const QFont &font, const QString &text, int width, bool failure) {
    const QFontMetrics fm(font);
    if (!failure || fm.horizontalAdvance(text) <= width) return {fm.elidedText(text, Qt::ElideRight, width)};
    QTextLayout layout(text, font);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line is asked for its start and length, since it
        // decides where the text breaks.
        line.setLineWidth(width);
        if (!lines.isEmpty()) {  // the second and last line: the rest, cut if need be
            // Starts from the full text rather than from this line's own length, so whatever would
            // have gone to a third line shows up as an ellipsis here. Trimming drops the space at
            // the break.
            lines << fm.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}
// Lays out words that may name a file. Words without a file, or that fit on one line, go to the
// other overload with failure set to true, so these may take two lines even if they are no
// failure. Otherwise the file's name is cut in its middle, because the words after it say more
// than its full length.
QStringList stateLines(const QFont &font, const QVTaskRowWords &words, int width) {
    const QFontMetrics fm(font);
    if (!words.namesFile() || fm.horizontalAdvance(words.text) <= width)
        return stateLines(font, words.text, width, true);
    const QString ellipsis(QChar(0x2026));
    // The file's name cut in its middle to `room` pixels, at least to its ellipsis.
    const auto named = [&](int room) {
        const QString cut = room > 0 ? fm.elidedText(words.file, Qt::ElideMiddle, room) : QString();
        return words.fileLine(cut.isEmpty() ? ellipsis : cut);
    };
    if (words.cause.isEmpty()) {
        // A failure naming its file: on two lines, the name cut only as far as the words after it need.
        // Nothing of it cut: the lines hold its every letter (a line may break between two of them).
        const auto letters = [](QString t) {
            // White space is left out of the comparison because stateLines trims the line ends:
            // "not found" broken after "not" has lost its space but no letter. A line that had to
            // be cut carries an extra ellipsis or lacks letters, and so differs.
            t.removeIf([](QChar c) { return c.isSpace(); });
            return t;
        };
        const auto holds = [&](const QString &text) {
            return letters(stateLines(font, text, width, true).join(QString())) == letters(text);
        };
        // The uncut name is tried first; the search below is for when it does not fit on two
        // lines.
        if (holds(words.text)) return stateLines(font, words.text, width, true);
        // Bisects for the widest cut name that still fits, relying on a narrower name fitting
        // wherever a wider one does. Each probe lays the text out anew, so a name 500 pixels wide
        // costs about nine layouts instead of hundreds.
        int least = 0, most = fm.horizontalAdvance(words.file);  // the widest room that holds lies between
        while (least < most) {
            // Rounded up so that the search ends: with least 4 and most 5 it probes 5, and either
            // result closes the gap. Rounded down it would probe 4, and a success would leave both
            // bounds as they were.
            const int room = (least + most + 1) / 2;
            if (holds(named(room)))
                least = room;
            else
                most = room - 1;
        }
        // If not even the ellipsis in place of the name fits, least is still 0 and the full words
        // are used, cut at the end of the second line.
        return stateLines(font, holds(named(least)) ? named(least) : words.text, width, true);
    }
    // A wait's next try: its cause, then the try, the name taking what the time and the words around it
    // leave; a pixel less each time the whole line still measures wider than its parts did.
    QString line = words.fileLine(words.file);
    // Starts from the width that the line leaves without its name: 300 pixels with 180 taken by
    // the other words gives 120 for the name. The name is only cut when the whole line is too
    // wide, and the loop ends at room 0, where named() gives the bare ellipsis.
    for (int room = width - fm.horizontalAdvance(words.fileLine({}));
         !words.file.isEmpty() && fm.horizontalAdvance(line) > width; --room) {
        line = named(room);
        if (room <= 0) break;
    }
    // A cell narrower than the try's own words: its end is cut, as any text's.
    return {fm.elidedText(words.cause, Qt::ElideRight, width), fm.elidedText(line, Qt::ElideRight, width)};
}
}  // namespace operatecell

// ---- name ----

QVOperateFileNameCell::QVOperateFileNameCell(QAbstractItemView *view,
                                             DidClickedTrasnportFileNameCellChexboxDelegate *delegate)
    : QStyledItemDelegate(view), m_view(view), m_delegate(delegate) {}

// Paints from left to right: check box, picture, title. An index without a task gets the default
// painting.
void QVOperateFileNameCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const {
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    if (!task) return QStyledItemDelegate::paint(painter, option, index);
    drawBackground(painter, option, index);
    const QRect r = option.rect;
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    // The check box follows the row's selection.
    const bool ticked = option.state & QStyle::State_Selected;
    QStyleOptionButton box;
    box.rect = operatecell::checkBoxRect(r);
    box.state = QStyle::State_Enabled | (ticked ? QStyle::State_On : QStyle::State_Off);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
    const int x = box.rect.right() + 8;
    const QRect iconRect(x, r.center().y() - 12, 24, 24);
    const QString image = task->getTaskImage();
    // getTaskImage gives either a path or a picture's name, and the leading slash tells them
    // apart.
    if (image.startsWith(QLatin1Char('/'))) {
        // A cached thumbnail's path: decoded off the main thread; the file kind's picture until it is in.
        QPointer<QAbstractItemView> view = m_view;
        // The callback may run after the list is gone, hence the guarded pointer. It repaints the
        // whole viewport rather than this row, whose place may have changed by then; the new paint
        // asks for the same path again.
        const QPixmap thumbnail = QVTaskRowThumbnails::shared().pixmapFor(image, [view] {
            if (view) view->viewport()->update();
        });
        if (!thumbnail.isNull()) {
            // Keeps the thumbnail's proportions: 400 by 200 becomes 24 by 12, centred in the 24
            // pixel square.
            QRect fit(QPoint(0, 0), thumbnail.size().scaled(iconRect.size(), Qt::KeepAspectRatio));
            fit.moveCenter(iconRect.center());
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawPixmap(fit, thumbnail);
            painter->restore();
        } else {
            drawIcon(painter, iconRect, plainImageOf(*task));
        }
    } else {
        drawIcon(painter, iconRect, image);
    }
    painter->save();
    painter->setPen(textColor(option));
    const QRect textRect = operatecell::nameTextRoom(r);
    // Without an item the name is empty, and nameText cuts the whole title in its middle.
    const QVNasFileInfoPtr item = task->getTaskOperateInfo();
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      operatecell::nameText(option.fontMetrics, task->getTaskTitle(),
                                            item ? item->name : QString(), textRect.width()));
    painter->restore();
}

// The box reacts 4 pixels beyond its edge on each side, a target of 24 by 24 for a box of 16.
bool QVOperateFileNameCell::editorEvent(QEvent *event, QAbstractItemModel *model,
                                        const QStyleOptionViewItem &option, const QModelIndex &index) {
    const QRect box = operatecell::checkBoxRect(option.rect).adjusted(-4, -4, 4, 4);
    if (isPressOrDoubleIn(event, box)) return true;  // the box, not the row, takes the click
    if (releasedIn(event, box)) {
        // The tick is the row's selection, read at the moment of release. The delegate is told the
        // opposite state, so a click on a selected row reports false; changing the selection is
        // left to it.
        const bool ticked = m_view && m_view->selectionModel() && m_view->selectionModel()->isSelected(index);
        if (m_delegate) m_delegate->didClickedTrasnportFileNameCellChexboxWithState(!ticked, index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

namespace {
// The list's model hears what a cell drew, so that a row's next change repaints only the cells it changes.
// A cell drawn in part (a corner exposed) may still show older texts elsewhere: not told.
void notePainted(const QStyleOptionViewItem &option, const QModelIndex &index) {
    // Both casts have to succeed: the view must be a QVTableView and the index must belong to the
    // task model itself. In any other view nothing is recorded.
    const auto *view = qobject_cast<const QVTableView *>(option.widget);
    if (view == nullptr || !view->paintsWhole(option.rect)) return;
    if (const auto *model = qobject_cast<const QVTransferTaskModel *>(index.model()))
        model->notePainted(index);
}
}  // namespace

// ---- size ----

void QVOperateFileSizeCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const {
    drawBackground(painter, option, index);
    notePainted(option, index);
    painter->save();
    painter->setPen(textColor(option));
    // The text is not shortened with an ellipsis, so the column should be at least as wide as
    // sizeCellWidthFor says.
    painter->drawText(operatecell::sizeTextRoom(option.rect),
                      Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

// ---- state ----

void QVOperateStateCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const {
    // Paints the state's words and, in most layouts, a progress bar under them. The layout depends
    // on how many lines stateLines returns: one line leaves the lower half to the bar, two lines
    // leave it whatever remains, or nothing.
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    if (!task) return QStyledItemDelegate::paint(painter, option, index);
    drawBackground(painter, option, index);
    notePainted(option, index);
    const transferlist::StateText state = transferlist::stateText(*task);
    const QRect r = operatecell::stateTextRoom(option.rect);
    // Words too long for one line go on two, a wait's too: its retry time and file stay in sight.
    const QStringList lines = operatecell::stateLines(option.font, state, r.width());
    painter->save();
    // A failure reads red, except on a selected row: red on the selection's blue is all but unreadable, so
    // it takes the selected row's text colour as the row's other texts do.
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(state.red && !selected ? QColor(Qt::red) : textColor(option));
    const int lineHeight = option.fontMetrics.height();
    QRect barRoom;
    // The 8 pixels are for the bar and its gap. In a cell 48 high the room is 40, so lines of 16
    // pixels fit with the bar (2 * 16 + 8 = 40), while lines of 17 need 42 and are centred without
    // it.
    if (lines.size() > 1) {
        // A failure's reason in full, over the cell; a wait's words over its bar, where the cell has room.
        const bool bar = !state.red && r.height() >= 2 * lineHeight + 8;
        QRect line(r.left(), bar ? r.top() : r.center().y() - lineHeight, r.width(), lineHeight);
        for (const QString &text : lines) {
            painter->drawText(line, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
            line.translate(0, lineHeight);
        }
        painter->restore();
        if (!bar) return;
        // After the loop `line` sits just below the last text. With a room from y 4 to 43 and
        // lines of 16 its top is 36, so the bar goes to y 37 to 42. The minimum keeps all 6 pixels
        // of it inside the room.
        barRoom = QRect(r.left(), std::min(line.top() + 1, r.bottom() - 5), r.width(), 6);
    } else {
        // One line sits on the bottom of the upper half: in a room of 40 pixels from y 4 the text
        // area is 22 high and ends at 25, and the bar covers y 29 to 34.
        const QRect textRect(r.left(), r.top(), r.width(), r.height() / 2 + 2);
        painter->drawText(textRect, Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine, lines.value(0));
        painter->restore();
        barRoom = QRect(r.left(), textRect.bottom() + 4, r.width(), 6);
    }
    QStyleOptionProgressBar bar;
    bar.rect = barRoom;
    bar.minimum = 0;
    bar.maximum = 100;
    // Truncated, not rounded: a progress of 0.999 gives 99, so the bar does not look full before
    // the end.
    bar.progress = static_cast<int>(transferlist::shownProgress(*task) * 100);
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.palette.setColor(QPalette::Highlight, QVColors::accent());
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    // Groove and contents are drawn one by one, without the style's label, so no percentage is
    // written over the narrow bar.
    style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter, option.widget);
    style->drawControl(QStyle::CE_ProgressBarContents, &bar, painter, option.widget);
}

// Shows a tooltip when it has more to say than the cell's text, or when that text is too wide for
// one line, even if two lines show it whole.
bool QVOperateStateCell::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index) {
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    if (event->type() == QEvent::ToolTip && task) {
        // The words when they do not fit, and a folder's failed files under them.
        const QString text = transferlist::stateText(*task).text;
        const QString tip = transferlist::stateTooltip(*task);
        if (tip != text ||
            option.fontMetrics.horizontalAdvance(text) > operatecell::stateTextRoom(option.rect).width()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
        // Closes a tooltip still open from another cell. Returning true also keeps the base class
        // from showing the model's own tooltip.
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- buttons ----

QVOperateButtonsCell::QVOperateButtonsCell(QAbstractItemView *view,
                                           QVTrasnportTaskUserActionDelegate *delegate)
    : QStyledItemDelegate(view), m_view(view), m_delegate(delegate) {}

// Draws begin or pause, delete and location, in that order; editorEvent and helpEvent count the
// buttons the same way. Picture and state of the first follow from the task's status and error
// code.
void QVOperateButtonsCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    drawBackground(painter, option, index);
    notePainted(option, index);
    if (!task) return;
    const transferlist::BeginButton begin = transferlist::beginButton(task->taskStatus, task->taskErrorCode);
    drawIcon(painter, operatecell::buttonRect(option.rect, 0), QString::fromLatin1(begin.image),
             begin.enabled);
    drawIcon(painter, operatecell::buttonRect(option.rect, 1), QStringLiteral("transport_delete"));
    // Drawn faint when the model reports no local item. The model answers here, so painting itself
    // does not look at the disk.
    drawIcon(painter, operatecell::buttonRect(option.rect, 2), QStringLiteral("transport_location"),
             index.data(QVTransferTaskModel::LocalItemRole).toBool());
}

// Consumes a press on a button and acts on the release there. The task may be null at that point;
// each of the three actions copes with it.
bool QVOperateButtonsCell::editorEvent(QEvent *event, QAbstractItemModel *model,
                                       const QStyleOptionViewItem &option, const QModelIndex &index) {
    for (int i = 0; i < 3; ++i) {
        const QRect b = operatecell::buttonRect(option.rect, i);
        // The buttons ignore double clicks.
        if (isPressOrDoubleIn(event, b)) return true;
        if (!releasedIn(event, b)) continue;
        const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
        if (i == 0) beginButtonAction(task, index.row());
        if (i == 1) deleteButtonAction(task, index.row());
        if (i == 2) showFileLocationButtonAction(task, m_view);
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool QVOperateButtonsCell::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                     const QStyleOptionViewItem &option, const QModelIndex &index) {
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    if (event->type() == QEvent::ToolTip && task) {
        // In the order of the buttons. The first text changes with the task's state, as the
        // button's picture does.
        const char *keys[] = {transferlist::beginButton(task->taskStatus, task->taskErrorCode).tooltip,
                              "QV_Task_Delete", "QV_MAC_View_Folder"};
        for (int i = 0; i < 3; ++i) {
            if (!operatecell::buttonRect(option.rect, i).contains(event->pos())) continue;
            QToolTip::showText(event->globalPos(), loc(keys[i]), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Starts or pauses the task by what its button shows now, not by what it showed when last painted.
// A null task or a disabled button changes nothing, but still passes the hide call at the end,
// which has to match the show call here.
void QVOperateButtonsCell::beginButtonAction(const QVTaskInfoPtr &task, int64_t currentRow) {
    QVPrivateTools::showLoadBoxWithShowText(QString(), nullptr);
    const transferlist::BeginButton button =
        task ? transferlist::beginButton(task->taskStatus, task->taskErrorCode) : transferlist::BeginButton{};
    if (task && button.enabled) {
        // The button toggles: the click turns it to the opposite of what the status shows.
        const bool onAfterClick = !button.on;
        // For a button that is on, onAfterClick is false. Whatever beginAction returns other than
        // Start is carried out as a pause.
        const transferlist::BeginAction action = transferlist::beginAction(task->taskStatus, onAfterClick);
        const QString direction = task->taskType == QVTransportTaskTypeUpload     ? QStringLiteral("上传")
                                  : task->taskType == QVTransportTaskTypeDownload ? QStringLiteral("下载")
                                                                                  : QString();
        if (action == transferlist::BeginAction::Start) {
            QVC_LOG_INFO(QStringLiteral("******* 用户操作了 %1 %2").arg(direction, QStringLiteral("开始")));
            QVTransferCommands::shared().startSingleTransportTask(task);
            // The delegate hears that the task waits, not that it runs: the command comes first,
            // then the list is told which status to show for the row.
            if (m_delegate) m_delegate->trasnportTaskStatus(QVTransportTaskStatusWait, currentRow);
        } else {
            QVC_LOG_INFO(QStringLiteral("******* 用户操作了 %1 %2").arg(direction, QStringLiteral("暂停")));
            QVTransferCommands::shared().pauseSingleTask(task);
            if (m_delegate) m_delegate->trasnportTaskStatus(QVTransportTaskStatusPause, currentRow);
        }
    }
    QVPrivateTools::hideLoadBoxWithShowText(QString());
}

// Asks first; the work is done in the callback, once the user has confirmed.
void QVOperateButtonsCell::deleteButtonAction(const QVTaskInfoPtr &task, int64_t currentRow) {
    if (!task || !m_view) return;
    // The sheet can outlive this cell. The callback holds the task itself, so a confirmed deletion
    // is carried out even then, and only the call to the delegate is left out.
    QPointer<QVOperateButtonsCell> self(this);
    appkit::openConfirmSheet(m_view, QStringLiteral("transfers.deleteConfirm"),
                             loc("QV_Remind_Operate_Records_Delete"), loc("QV_Control_Definite"),
                             loc("QV_Control_Cancel"), [self, task, currentRow] {
                                 QVPrivateTools::showLoadBoxWithShowText(QString(), nullptr);
                                 // The task is cleared before the delegate is told, so the list
                                 // hears of the row when the deletion has already been asked for.
                                 QVTransferCommands::shared().clearSingleTaskInfo(task);
                                 if (self && self->m_delegate)
                                     self->m_delegate->transportDeleteTaskWithRow(currentRow);
                                 QVPrivateTools::hideLoadBoxWithShowText(QString());
                             });
}

// Uses no cell of its own, so the finished list's buttons call it as well. A task without a local
// path is passed over silently.
void QVOperateButtonsCell::showFileLocationButtonAction(const QVTaskInfoPtr &task, QWidget *view) {
    if (!task) return;
    const QString path = transferlist::localPath(*task);
    if (path.isEmpty()) return;
    // The answer may come after the list is closed; then there is nothing left to update or to
    // show a sheet on.
    QPointer<QWidget> on(view);
    appkit::Workspace::selectFile(path, [on](bool shown, const QString &folder) {
        // Three outcomes: shown needs nothing more, an empty folder means the item is gone, and a
        // folder that could not be opened is named to the user.
        if (shown || !on) return;
        if (folder.isEmpty()) {
            // Gone since the button was drawn: it greys.
            if (auto *list = qobject_cast<QAbstractItemView *>(on.data()))
                if (auto *model = qobject_cast<QVTransferTaskModel *>(list->model()))
                    model->recheckLocalItems();
            return;
        }
        // No file manager and no program for folders: the user learns it, and where the file is.
        appkit::openReportSheet(on, QStringLiteral("transfers.showInFolderFailed"),
                                loc("QV_Show_In_Folder_No_Program").arg(QDir::toNativeSeparators(folder)),
                                loc("QV_Control_Definite"));
    });
}

// ---- finished state ----

QString QVOperateFinishedStateCell::statusText(const QVTaskInfo &task) {
    // Joins a word for the direction and one for done. Every type other than upload reads as a
    // download.
    return QStringLiteral("%1%2").arg(
        loc(task.taskType == QVTransportTaskTypeUpload ? "QV_Bottom_Bar_Btn_Upload"
                                                       : "QV_Task_Download_Mobile"),
        loc("QV_More_Detail_Tag_Done"));
}

QString QVOperateFinishedStateCell::lineText(QVTaskInfo &task) {
    return QStringLiteral("%1   %2").arg(statusText(task), task.taskFinishTime());
}

namespace {
// The finished state cell: its icon, then the line from here to 4 pixels before the cell's end.
constexpr int kFinishedTextLeft = 32;
// widthFor and paint both use these two values; if they differed, a column sized by widthFor could
// cut its text.
constexpr int kFinishedTextRightMargin = 4;
}  // namespace

// One pixel more than paint takes off: a line of 200 pixels gives 32 + 200 + 4 + 1 = 237, which
// leaves a text area of 201, so the line is not elided at its own width.
int QVOperateFinishedStateCell::widthFor(const QFontMetrics &metrics, QVTaskInfo &task) {
    return kFinishedTextLeft + metrics.horizontalAdvance(lineText(task)) + kFinishedTextRightMargin + 1;
}

void QVOperateFinishedStateCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const {
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    if (!task) return QStyledItemDelegate::paint(painter, option, index);
    drawBackground(painter, option, index);
    const QRect r = option.rect;
    // The icon covers x 6 to 25 of the cell, which leaves 6 pixels before the text at
    // kFinishedTextLeft.
    drawIcon(painter, QRect(r.left() + 6, r.center().y() - 10, 20, 20),
             task->taskType == QVTransportTaskTypeUpload ? QStringLiteral("icon_uploaddone")
                                                         : QStringLiteral("icon_downloaddone"));
    painter->save();
    painter->setPen(textColor(option));
    const QRect textRect(r.left() + kFinishedTextLeft, r.top(),
                         r.width() - kFinishedTextLeft - kFinishedTextRightMargin, r.height());
    const QString line = lineText(*task);
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(line, Qt::ElideRight, textRect.width()));
    painter->restore();
}

// ---- finished buttons ----

QVOperateFinishedButtonsCell::QVOperateFinishedButtonsCell(
    QAbstractItemView *view, QVTrasnportFinishedTaskUserActionDelegate *delegete)
    : QStyledItemDelegate(view), m_view(view), m_delegete(delegete) {}

// Here button 0 is the location and button 1 the deletion, unlike in the running list, where 0
// begins or pauses. The two handlers below follow this order.
void QVOperateFinishedButtonsCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const {
    const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
    drawBackground(painter, option, index);
    if (!task) return;
    drawIcon(painter, operatecell::buttonRect(option.rect, 0), QStringLiteral("transport_location"),
             index.data(QVTransferTaskModel::LocalItemRole).toBool());
    drawIcon(painter, operatecell::buttonRect(option.rect, 1), QStringLiteral("transport_delete"));
}

bool QVOperateFinishedButtonsCell::editorEvent(QEvent *event, QAbstractItemModel *model,
                                               const QStyleOptionViewItem &option, const QModelIndex &index) {
    for (int i = 0; i < 2; ++i) {
        const QRect b = operatecell::buttonRect(option.rect, i);
        // As in the running list, the press is consumed and only the left button's release acts.
        if (isPressOrDoubleIn(event, b)) return true;
        if (!releasedIn(event, b)) continue;
        const QVTaskInfoPtr task = QVTransferTaskModel::taskOf(index);
        if (i == 0) QVOperateButtonsCell::showFileLocationButtonAction(task, m_view);
        if (i == 1) deleteFinishedTaskAction(task, index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool QVOperateFinishedButtonsCell::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                             const QStyleOptionViewItem &option, const QModelIndex &index) {
    if (event->type() == QEvent::ToolTip) {
        // One text for each button, in the order painted; neither depends on the task, so none is
        // looked up.
        const char *keys[] = {"QV_MAC_View_Folder", "QV_Task_Delete"};
        for (int i = 0; i < 2; ++i) {
            if (!operatecell::buttonRect(option.rect, i).contains(event->pos())) continue;
            QToolTip::showText(event->globalPos(), loc(keys[i]), view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Works as deleteButtonAction does, but through the command for finished tasks and without the
// load box. If the cell is gone when the user confirms, the record is still cleared and the
// delegate is not called.
void QVOperateFinishedButtonsCell::deleteFinishedTaskAction(const QVTaskInfoPtr &task, int64_t currentRow) {
    if (!task || !m_view) return;
    QPointer<QVOperateFinishedButtonsCell> self(this);
    appkit::openConfirmSheet(m_view, QStringLiteral("transfers.deleteFinishedConfirm"),
                             loc("QV_Remind_Operate_Records_Delete"), loc("QV_Control_Definite"),
                             loc("QV_Control_Cancel"), [self, task, currentRow] {
                                 QVTransferCommands::shared().clearSingleFinishedTask(task);
                                 if (self && self->m_delegete)
                                     self->m_delegete->userDeleteFinishedTaskWithRow(currentRow);
                             });
}
