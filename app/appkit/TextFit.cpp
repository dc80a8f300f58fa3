/*
 * Finds text that does not fit on screen: findCutText() walks the visible widgets under a root and
 * lists those whose text needs more room than they have. The widget's type picks the measure,
 * which gives the needed size and, for some types, the room inside the frame; visiblePart() then
 * cuts that room to what the ancestors leave in view. Header views go another way: checkHeader()
 * compares section by section and adds to the list itself.
 */
#include "appkit/TextFit.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

namespace appkit {

namespace {

// Names run from the root down, with the class name for a widget that has no object name, such as
// "window/QLabel".
QString pathOf(const QWidget *w, const QWidget *root) {
    QStringList parts;
    for (const QWidget *p = w; p != nullptr; p = p->parentWidget()) {
        parts.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className())
                                                : p->objectName());
        if (p == root) break;
    }
    return parts.join(QLatin1Char('/'));
}

QSize textSize(const QWidget *w, const QString &text) {
    // With this flag the & of a mnemonic is not measured: "&Open" takes the width of "Open".
    return w->fontMetrics().size(Qt::TextShowMnemonic, text);
}

// A label's needs: its own size hint, or at its width the height of its wrapped text.
bool labelNeeds(const QLabel *label, QSize *needs) {
    // False means there is no text to measure: the label is empty or shows a picture or a movie.
    if (label->text().isEmpty() || !label->pixmap().isNull() || label->movie() != nullptr) return false;
    *needs =
        label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
    return true;
}

// A push button's text and icon against the style's contents rectangle.
bool pushButtonNeeds(const QPushButton *b, QSize *needs, QSize *has) {
    if (b->text().isEmpty()) return false;
    // QPushButton keeps its own initStyleOption() protected, so the option is filled by hand. The
    // style may work out the contents rectangle from these features, so they have to match the
    // button's.
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (b->isFlat()) opt.features |= QStyleOptionButton::Flat;
    if (b->menu() != nullptr) opt.features |= QStyleOptionButton::HasMenu;
    if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    if (b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    QSize s = textSize(b, b->text());
    // Icon and text stand side by side with 4 pixels between them: a 16 by 16 icon and a text of
    // 50 by 14 need 70 by 16.
    if (!b->icon().isNull())
        s = QSize(s.width() + b->iconSize().width() + 4, std::max(s.height(), b->iconSize().height()));
    if (b->menu() != nullptr) s.rwidth() += b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
    *needs = s;
    *has = contents.size();
    return true;
}

// A tool button's label inside its frame, as the common style lays it out.
bool toolButtonNeeds(const QToolButton *b, QSize *needs, QSize *has) {
    // A button set to icon only but without an icon is still measured by its text.
    const bool iconOnly = b->toolButtonStyle() == Qt::ToolButtonIconOnly && !b->icon().isNull();
    if (b->text().isEmpty() || iconOnly) return false;
    QStyleOptionToolButton opt;
    opt.initFrom(b);
    opt.subControls = QStyle::SC_ToolButton;
    // The style is told of a separate menu arrow, so that it can keep the arrow's part out of the
    // label's area.
    if (b->popupMode() == QToolButton::MenuButtonPopup) opt.subControls |= QStyle::SC_ToolButtonMenu;
    opt.features = b->popupMode() == QToolButton::MenuButtonPopup ? QStyleOptionToolButton::MenuButtonPopup
                                                                  : QStyleOptionToolButton::None;
    const int fw = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, b);
    const QRect area = b->style()
                           ->subControlRect(QStyle::CC_ToolButton, &opt, QStyle::SC_ToolButton, b)
                           .adjusted(fw, fw, -fw, -fw);
    const QSize text = textSize(b, b->text());
    const QSize icon = b->icon().isNull() ? QSize() : b->iconSize();
    // Without an icon the text stands alone, whatever style the button is set to.
    switch (b->icon().isNull() ? Qt::ToolButtonTextOnly : b->toolButtonStyle()) {
        case Qt::ToolButtonTextBesideIcon:
            *needs = QSize(icon.width() + 4 + text.width(), std::max(icon.height(), text.height()));
            break;
        case Qt::ToolButtonTextUnderIcon:
            *needs = QSize(std::max(icon.width(), text.width()), icon.height() + text.height());
            break;
        default:
            *needs = text;
    }
    *has = area.size();
    return true;
}

// The part of `w` its ancestors leave visible, in its own coordinates: a widget that reaches past its parent
// is cut there. A scroll area's viewport ends the walk (what lies past it is scrolled to, not cut).
QRect visiblePart(const QWidget *w, const QWidget *root) {
    QRect visible = w->rect();
    QPoint offset;  // w's origin in the current ancestor's coordinates
    // Climbs one ancestor at a time and stops at the root or at the widget's own window, beyond
    // which nothing cuts it.
    for (const QWidget *child = w, *p = w->parentWidget();
         p != nullptr && child != root && !child->isWindow(); child = p, p = p->parentWidget()) {
        // Here p is the viewport itself, and the walk ends before its rectangle is applied.
        if (qobject_cast<const QAbstractScrollArea *>(p->parentWidget()) != nullptr &&
            static_cast<const QAbstractScrollArea *>(p->parentWidget())->viewport() == p)
            break;
        offset += child->pos();
        // The ancestor's rectangle is moved into w's coordinates. For a widget 50 wide at x 80 in
        // a parent 100 wide it spans -80 to 19, which leaves 20 columns visible.
        visible &= p->rect().translated(-offset);
    }
    return visible;
}

void checkHeader(const QHeaderView *h, const QWidget *root, QList<CutText> *out) {
    if (h->orientation() != Qt::Horizontal || h->model() == nullptr) return;
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    const int mark = h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h);
    for (int i = 0; i < h->count(); ++i) {
        // A hidden or zero-width section shows no text, so it cannot cut any.
        if (h->isSectionHidden(i) || h->sectionSize(i) <= 0) continue;
        const QString text = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        if (text.isEmpty()) continue;
        const QVariant f = h->model()->headerData(i, Qt::Horizontal, Qt::FontRole);
        const QFontMetrics fm(f.isValid() ? f.value<QFont>() : h->font());
        int width = fm.horizontalAdvance(text) + 2 * margin;
        // The sort mark takes its own width and one more margin: text 60, margin 4 and mark 16
        // need 68 without it and 88 with it.
        if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i) width += mark + margin;
        if (width > h->sectionSize(i))
            out->append({pathOf(h, root) + QStringLiteral("[%1]").arg(i), text, QSize(width, fm.height()),
                         QSize(h->sectionSize(i), h->height())});
    }
}

}  // namespace

QList<CutText> findCutText(QWidget *root) {
    QList<CutText> out;
    if (root == nullptr) return out;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        // The window has to be on screen before the check: under a window not yet shown no widget
        // counts as visible, and the list stays empty.
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        QSize needs, has = w->size();
        QString text;
        bool measured = false;
        bool widthOnly = false;
        // Asked first, so a widget that states its own needs is taken at its word even if it is
        // also one of the types below. TextRoom is no QObject, hence dynamic_cast.
        if (const auto *room = dynamic_cast<const TextRoom *>(w)) {
            needs = room->textNeeds();
            has = room->textHas();
            text = w->property("text").toString();
            // An empty size means there is nothing to measure, as with a ProgressOverlay without a
            // label.
            measured = !needs.isEmpty();
        } else if (const auto *label = qobject_cast<const QLabel *>(w)) {
            measured = labelNeeds(label, &needs);
            text = label->text();
        } else if (const auto *push = qobject_cast<const QPushButton *>(w)) {
            measured = pushButtonNeeds(push, &needs, &has);
            text = push->text();
        } else if (const auto *tool = qobject_cast<const QToolButton *>(w)) {
            measured = toolButtonNeeds(tool, &needs, &has);
            text = tool->text();
        } else if (qobject_cast<const QCheckBox *>(w) != nullptr ||
                   qobject_cast<const QRadioButton *>(w) != nullptr) {
            const auto *b = static_cast<const QAbstractButton *>(w);
            measured = !b->text().isEmpty();
            needs = b->sizeHint();
            text = b->text();
            // The hint takes in the indicator as well as the text; only its width is held against
            // the widget's.
            widthOnly = true;
        } else if (const auto *header = qobject_cast<const QHeaderView *>(w)) {
            // measured stays false, so the header is not compared again as a whole below.
            checkHeader(header, root, &out);
        }
        if (!measured) continue;
        const QRect visible = visiblePart(w, root);
        // The smaller of each dimension counts: a room of 120 by 30 with 20 by 40 in view becomes
        // 20 by 30.
        has = has.boundedTo(visible.size());
        if (needs.width() > has.width() || (!widthOnly && needs.height() > has.height()))
            out.append({pathOf(w, root), text, needs, has});
    }
    return out;
}

}  // namespace appkit
