/*
 * Paints and measures two kinds of push button. In the first, setters write the look into a cell
 * and schedule a repaint; paintEvent then has the cell draw the bezel and, over it, the title,
 * with an overlay and a second title colour while pressed. A disabled button bypasses the cell's
 * drawing and takes its colours from the palette, using just the cell's radius, padding and the
 * presence of a background. The blue bar has no cell: its font, margins and icon place are
 * constants that measuring and painting must share.
 */
#include "views/QVButton.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "appkit/AppStyle.h"
#include "appkit/QVColors.h"

// The lock lasts to the end of the enclosing scope, so a getter's return value is made while it is
// held. std::mutex is not recursive, which is why the measuring and drawing methods take no lock
// themselves and read through the getters. Two reads in one paint are separate: a value set in
// between shows in the second.
#define QV_LOCKED std::lock_guard<std::mutex> lock(m_mu)

double QVButtonCell::cornerRadius() const {
    QV_LOCKED;
    return m_cornerRadius;
}
void QVButtonCell::setCornerRadius(double r) {
    QV_LOCKED;
    m_cornerRadius = r;
}
QColor QVButtonCell::background() const {
    QV_LOCKED;
    return m_background;
}
void QVButtonCell::setBackground(const QColor &c) {
    QV_LOCKED;
    m_background = c;
}
QColor QVButtonCell::highlightColor() const {
    QV_LOCKED;
    return m_highlightColor;
}
void QVButtonCell::setHighlightColor(const QColor &c) {
    QV_LOCKED;
    m_highlightColor = c;
}
QColor QVButtonCell::textColor() const {
    QV_LOCKED;
    return m_textColor;
}
void QVButtonCell::setTextColor(const QColor &c) {
    QV_LOCKED;
    m_textColor = c;
}
QColor QVButtonCell::highlightTextColor() const {
    QV_LOCKED;
    return m_highlightTextColor;
}
void QVButtonCell::setHighlightTextColor(const QColor &c) {
    QV_LOCKED;
    m_highlightTextColor = c;
}
QMarginsF QVButtonCell::padding() const {
    QV_LOCKED;
    return m_padding;
}
void QVButtonCell::setPadding(const QMarginsF &m) {
    QV_LOCKED;
    m_padding = m;
}
QColor QVButtonCell::backgroundColor() const {
    QV_LOCKED;
    return m_backgroundColor;
}
void QVButtonCell::setBackgroundColor(const QColor &c) {
    QV_LOCKED;
    m_backgroundColor = c;
}

// With padding 13, 2, 13, 2, bounds of 100 x 24 at the origin give 74 x 20 at (13, 2). Nothing is
// clamped, so bounds smaller than the padding give a negative size.
QRectF QVButtonCell::titleRectForBounds(const QRectF &bounds) const {
    const QMarginsF m = padding();
    return QRectF(bounds.x() + m.left(), bounds.y() + m.top(), bounds.width() - (m.left() + m.right()),
                  bounds.height() - (m.top() + m.bottom()));
}

// The inverse of titleRectForBounds: a 74 x 20 title with the same padding needs 100 x 24.
QSizeF QVButtonCell::cellSizeForBounds(const QSizeF &titleSize) const {
    const QMarginsF m = padding();
    return QSizeF(titleSize.width() + m.left() + m.right(), titleSize.height() + m.top() + m.bottom());
}

void QVButtonCell::drawBezelWithFrame(QPainter &p, const QRectF &frame) const {
    const QColor bg = background();
    // An unset colour is invalid and means no bezel at all.
    if (!bg.isValid()) return;
    const double r = cornerRadius();
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, r, r);
    // The clip rounds the corners of the plain fill; restore() must lift it again, or the title
    // and focus frame drawn later would be cut by it.
    p.setClipPath(clip);
    p.fillRect(frame, bg);
    p.restore();
}

void QVButtonCell::drawTitleWithColor(QPainter &p, const QString &title, const QFont &font,
                                      const QRectF &rect, const QColor &color) {
    if (title.isEmpty() || !color.isValid()) return;
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, title);
    p.restore();
}

void QVButtonCell::drawInteriorWithFrame(QPainter &p, const QRectF &frame, const QString &title,
                                         const QFont &font, bool highlighted) const {
    // At rest this call draws the title and the method ends at the next line; while pressed it
    // draws nothing, and the title comes after the overlay instead.
    drawTitle(p, title, font, titleRectForBounds(frame), highlighted);
    if (!highlighted) return;
    const double r = cornerRadius();
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, r, r);
    p.setClipPath(clip);
    const QColor hl = highlightColor();
    // The overlay blends with the bezel beneath it: with the default black at 0.3 for both, the
    // pressed button covers 1 - 0.7 * 0.7 = 0.51 of what lies behind.
    if (hl.isValid()) p.fillRect(frame, hl);
    p.restore();
    drawTitleWithColor(p, title, font, titleRectForBounds(frame), highlightTextColor());
}

QRectF QVButtonCell::drawTitle(QPainter &p, const QString &title, const QFont &font, const QRectF &frame,
                               bool highlighted) const {
    const QColor tc = textColor();
    // Skipped while highlighted because drawInteriorWithFrame paints the title in the pressed
    // colour; with translucent text colours, both passes would show through each other.
    if (tc.isValid() && !highlighted) drawTitleWithColor(p, title, font, frame, tc);
    return frame;
}

namespace {

// Goes through the button's setters, so it overwrites whatever was set before; constructors call
// it first and apply their own colours afterwards.
void applyDefaultLook(QVButton *b) {
    b->setCornerRadius(4);
    b->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.3));
    b->setHighlightColor(QColor::fromRgbF(0, 0, 0, 0.3));
    b->setTextColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.9f));
    b->setHighlightTextColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.5f));
    b->setPadding(QMarginsF(13, 2, 13, 2));
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(13);
    b->setFont(f);
    b->setSubpixelAntialiasing(true);
}

}  // namespace

QVButton::QVButton(QWidget *parent) : QAbstractButton(parent) {
    applyDefaultLook(this);
}

QVButton::QVButton(const QColor &highlightColor, QWidget *parent) : QAbstractButton(parent) {
    applyDefaultLook(this);
    setHighlightColor(highlightColor);
    setHighlightTextColor(highlightColor);
}

// Skips applyDefaultLook, so the text colour stays invalid and an enabled button shows no title at
// rest until the owner sets one.
QVButton::QVButton(FromNib, QWidget *parent) : QAbstractButton(parent) {}

// This setter and those below end in QWidget::update(), which belongs to the GUI thread. Writing
// to the cell directly changes the look too, but schedules no repaint.
void QVButton::setCornerRadius(double r) {
    m_cell.setCornerRadius(r);
    update();
}

void QVButton::setBackgroundColor(const QColor &c) {
    m_cell.setBackground(c);
    m_cell.setBackgroundColor(c);
    update();
}

void QVButton::setHighlightColor(const QColor &c) {
    m_cell.setHighlightColor(c);
    update();
}

void QVButton::setTextColor(const QColor &c) {
    m_cell.setTextColor(c);
    update();
}

void QVButton::setHighlightTextColor(const QColor &c) {
    m_cell.setHighlightTextColor(c);
    update();
}

void QVButton::setPadding(const QMarginsF &m) {
    m_cell.setPadding(m);
    // Padding is part of sizeHint, so the layout has to ask for the size again; the colour setters
    // need just a repaint.
    updateGeometry();
    update();
}

void QVButton::setSubpixelAntialiasing(bool on) {
    m_subpixelAntialiasing = on;
    update();
}

void QVButton::setShowHelpButtonCss() {
    setHighlightColor(Qt::transparent);
    setBackgroundColor(Qt::transparent);
    setTextColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f));
    setHighlightTextColor(QColor(170, 170, 170));  // the system's light grey (white level 2/3)
}

QSize QVButton::sizeHint() const {
    const QSizeF s = m_cell.cellSizeForBounds(textNeeds());
    // Rounded up so that fractional padding never costs the title a pixel: a 42-wide title with
    // 13.2 on both sides needs 68.4 and asks for 69.
    return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
}

QSize QVButton::textNeeds() const {
    const QFontMetricsF fm(font());
    return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text()))),
                 static_cast<int>(std::ceil(fm.height())));
}

// Leaves the padding out, as textNeeds does, so the two sizes can be compared directly.
QSize QVButton::textHas() const {
    return m_cell.titleRectForBounds(QRectF(rect())).size().toSize();
}

void QVButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing, m_subpixelAntialiasing);
    const QRectF frame = rect();
    if (isEnabled()) {
        m_cell.drawBezelWithFrame(p, frame);
        m_cell.drawInteriorWithFrame(p, frame, text(), font(), isDown());
    } else {
        // The palette's disabled colours: a bezel (where the look has one), outlined as the blue bar's is,
        // since the disabled button colour is the window's own, and the title.
        const double r = cornerRadius();
        // A transparent background is a valid colour with alpha 0, so it is the alpha test that
        // keeps the help-button look free of an outline when disabled.
        if (const QColor bg = m_cell.background(); bg.isValid() && bg.alpha() > 0) {
            QPainterPath shape;
            // Half a pixel in, the one-pixel pen runs along pixel centres and stays sharp and
            // inside the widget.
            shape.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
            p.fillPath(shape, palette().color(QPalette::Disabled, QPalette::Button));
            p.setPen(palette().color(QPalette::Disabled, QPalette::Mid));
            p.drawPath(shape);
        }
        p.setFont(font());
        p.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
        p.drawText(m_cell.titleRectForBounds(frame), Qt::AlignCenter, text());
    }
    // Drawn last so that neither bezel nor overlay covers it; a square-cornered button still gets
    // a frame radius of 2.
    if (appkit::showsKeyboardFocus(this)) appkit::drawFocusFrame(p, frame, std::max(2.0, cornerRadius()));
}

namespace {

// Used for measuring and for painting alike. The widget's own font() is not consulted, so setFont
// does not change the bar's title.
QFont blueTitleFont() {
    QFont f(QStringLiteral("Verdana"));  // any sans-serif where Verdana is missing
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(14);
    return f;
}

}  // namespace

QVBlueButton::QVBlueButton(QWidget *parent) : QAbstractButton(parent) {}

QSize QVBlueButton::sizeHint() const {
    const QFontMetrics fm(blueTitleFont());
    // The 40 covers the 20 that painting keeps free on the left and 10 on either side of the
    // title. A 60-wide title gives a width of 100 and is centred in 20 to 100, so it runs from 30
    // to 90, clear of the icon, which ends at 25.
    return QSize(fm.horizontalAdvance(text()) + 40, std::max(25, fm.height() + 8));
}

QSize QVBlueButton::textNeeds() const {
    const QFontMetrics fm(blueTitleFont());
    return QSize(fm.horizontalAdvance(text()), fm.height());
}

QSize QVBlueButton::textHas() const {
    // Must match the title rectangle in paintEvent, which starts at 20 and runs to the right edge.
    return QSize(width() - 20, height());
}

void QVBlueButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Over anything a bezel would have drawn; disabled: the palette's disabled button and text colours.
    const bool on = isEnabled();
    p.fillRect(rect(), on ? QVColors::accent() : palette().color(QPalette::Disabled, QPalette::Button));
    if (!on) {
        p.setPen(palette().color(QPalette::Disabled, QPalette::Mid));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (!text().isEmpty()) {
        p.setFont(blueTitleFont());
        p.setPen(on ? QColor(Qt::white) : palette().color(QPalette::Disabled, QPalette::ButtonText));
        p.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignCenter, text());
    }
    if (!icon().isNull()) {
        // A 15 x 15 square, 10 from the left edge and 5 above the bottom edge.
        const QRect r(10, height() - 5 - 15, 15, 15);
        icon().paint(&p, r, Qt::AlignCenter, on ? QIcon::Normal : QIcon::Disabled);
    }
    if (appkit::showsKeyboardFocus(this)) {
        // Inside the blue, a white ring within the focus frame keeps the frame visible.
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
        appkit::drawFocusFrame(p, rect(), 0);
    }
}

void setButtonTitleColor(QAbstractButton *button, const QColor &color) {
    if (button == nullptr) return;
    // An enabled QVButton paints its title from the cell and not from the palette, so the colour
    // has to go there.
    if (auto *qv = qobject_cast<QVButton *>(button)) {
        qv->setTextColor(color);
        return;
    }
    QPalette pal = button->palette();
    // Without a colour group, setColor changes the active, inactive and disabled colours together.
    pal.setColor(QPalette::ButtonText, color);
    button->setPalette(pal);
}
