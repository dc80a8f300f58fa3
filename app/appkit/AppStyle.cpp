/*
 * Draws push buttons and focus marks on top of Fusion and hands everything else to it. A button
 * passes through drawControl once for its bezel and once for its label, and both passes use the
 * same default-button test, so accent fill and white text go together. Focus marks depend on Qt's
 * keyboard-focus-change flag, read from the style option here and from the window by
 * showsKeyboardFocus for controls that paint themselves.
 */
#include "appkit/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "appkit/QVColors.h"

namespace appkit {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

namespace {

// The cast gives null for an option that is not a button's, so that counts as not default. Flat
// and disabled buttons fail too and keep Fusion's look.
bool isDrawnAsDefault(const QStyleOption *option) {
    const auto *b = qstyleoption_cast<const QStyleOptionButton *>(option);
    return b != nullptr && (b->features & QStyleOptionButton::DefaultButton) &&
           !(b->features & QStyleOptionButton::Flat) && (b->state & QStyle::State_Enabled);
}

}  // namespace

void AppStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const {
    if (element == CE_PushButtonBevel && isDrawnAsDefault(option)) {
        // A solid accent bezel (darker while pressed), with the focus frame round it after keyboard moves.
        const QRectF r = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool down = option->state & (State_Sunken | State_On);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The 1.5 inset puts a one-pixel pen on whole pixels: a left edge at 0 gives a line
        // centred on 1.5, covering 1 to 2.
        painter->setPen(QPen(QVColors::accent().darker(125), 1));
        painter->setBrush(down ? QVColors::accent().darker(115) : QVColors::accent());
        painter->drawRoundedRect(r, 3, 3);
        painter->restore();
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(Qt::white, 1));
            painter->drawRoundedRect(r.adjusted(2, 2, -2, -2), 2, 2);
            painter->restore();
        }
        return;
    }
    if (element == CE_PushButtonBevel && (option->state & State_HasFocus) &&
        (option->state & State_KeyboardFocusChange)) {
        // Fusion's own focus outline on a button is faint: the focus frame goes round it.
        QProxyStyle::drawControl(element, option, painter, widget);
        drawFocusFrame(*painter, QRectF(option->rect), 3);
        return;
    }
    if (element == CE_PushButtonLabel && isDrawnAsDefault(option)) {
        // The option is const, so a copy carries the white text; Fusion still draws the label from
        // it.
        QStyleOptionButton b = *qstyleoption_cast<const QStyleOptionButton *>(option);
        b.palette.setColor(QPalette::ButtonText, Qt::white);
        QProxyStyle::drawControl(element, &b, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const {
    if (element == PE_FrameFocusRect) {
        // A widget or an ancestor below the window can opt out through the property; the window
        // itself is not asked.
        for (const QWidget *w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget())
            if (w->property(kDrawsOwnFocusProperty).toBool()) return;
        if (!(option->state & State_KeyboardFocusChange)) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(QVColors::focusFrame(), 2);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void installAppStyle() {
    // A repeated call stops here while our style is in place, leaving the palette alone as well.
    if (qobject_cast<AppStyle *>(QApplication::style()) != nullptr) return;
    QApplication::setStyle(new AppStyle);
    // Fusion's own palette, so that disabled texts and buttons take its disabled colours on every desktop.
    QApplication::setPalette(QApplication::style()->standardPalette());
}

bool showsKeyboardFocus(const QWidget *w) {
    return w != nullptr && w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusFrame(QPainter &p, const QRectF &rect, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QVColors::focusFrame(), 2));
    p.setBrush(Qt::NoBrush);
    // The two-pixel pen is centred on a line one pixel in, so it covers 0 to 2 from the edge and
    // stays inside rect.
    p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    p.restore();
}

}  // namespace appkit
