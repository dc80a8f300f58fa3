/*
 * Draws a rounded box with a spinner, ring, bar or plain text over a host widget, and runs its
 * fades, spinner frames and delayed hide on three scheduler timers. The box is no widget of its
 * own: boxRect() works it out from the contents, and painting, repaints and the button's place all
 * follow it, so a change of size must also lay out the button. m_shown holds what was asked for
 * and isVisible() what is on screen; they differ while the overlay is suppressed, its host is
 * hidden or it fades out. A hide ends in finishHide(), which reports it and may go on to
 * removeFromSuperview().
 */
#include "appkit/ProgressOverlay.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "appkit/Animations.h"
#include "appkit/QVColors.h"

namespace appkit {

namespace {
constexpr int kIndicator = 37;  // spinner and ring size
constexpr int kBarWidth = 120;
constexpr int kBarHeight = 8;
constexpr int kFadeStepMs = 16;
constexpr double kFadeStep = 0.15;  // about 0.1 s for a whole fade
// A spinner turns twelve frames a second for its first three seconds (a short wait looks as it always
// did), then a frame a second: a reconnect's box may turn for a minute, and each frame wakes the main
// thread and the display connection's several times, where one a second still shows the wait going on.
constexpr int kBriskFrameMs = 1000 / 12;
// A frame lasts 1000 / 12 = 83 ms in whole milliseconds, so 36 of them take 2988 ms.
constexpr int kBriskFrames = 36;
constexpr int kCalmFrameMs = 1000;
}  // namespace

ProgressOverlay::ProgressOverlay(QWidget *host) : QWidget(host), m_host(host) {
    setObjectName(QStringLiteral("progress.overlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setFocusPolicy(Qt::NoFocus);
    // An explicit hide keeps Qt from showing this child along with its host.
    QWidget::hide();
    if (host != nullptr) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
}

ProgressOverlay::~ProgressOverlay() {
    Q_EMIT destroying();
    if (m_host) m_host->removeEventFilter(this);
}

bool ProgressOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        setGeometry(m_host->rect());
        layoutButton();
    }
    // The event is only watched: false lets the host handle its own resize.
    return false;
}

void ProgressOverlay::setMode(Mode m) {
    m_mode = m;
    // Starts the spinner, or stops its timer when the new mode has no frames.
    startFrames();
    layoutButton();
    update();
}

void ProgressOverlay::setLabelText(const QString &text) {
    m_label = text;
    layoutButton();
    update();
}

void ProgressOverlay::setMargin(double m) {
    m_margin = m;
    layoutButton();
    update();
}

void ProgressOverlay::setYOffset(double y) {
    m_yOffset = y;
    layoutButton();
    update();
}

void ProgressOverlay::setProgress(float fraction) {
    m_progress = std::clamp(fraction, 0.0f, 1.0f);
    // The fraction does not change the box's size, so neither the button nor the rest of the
    // overlay needs a new layout.
    updateBox();
}

void ProgressOverlay::setButtonText(const QString &text) {
    if (text.isEmpty()) {
        delete m_button;
        m_button = nullptr;
        return;
    }
    if (m_button == nullptr) {
        m_button = new QPushButton(this);
        m_button->setFocusPolicy(Qt::NoFocus);
        // Connected once, when the button is made; later texts reuse the same button.
        connect(m_button, &QPushButton::clicked, this, [this] { Q_EMIT buttonPressed(); });
    }
    m_button->setText(text);
    m_button->show();
    layoutButton();
}

QString ProgressOverlay::buttonText() const {
    return m_button != nullptr ? m_button->text() : QString();
}

// Stacks indicator, label and button, with 8 pixels between them, in the order paintEvent() and
// layoutButton() place them; a change here must be made there too. A spinner over a label 100 wide
// and 15 high needs 100 by 15 + 37 + 8 = 60.
QSize ProgressOverlay::contentSize() const {
    const QFontMetrics fm(font());
    const int labelW = m_label.isEmpty() ? 0 : fm.horizontalAdvance(m_label);
    const int labelH = m_label.isEmpty() ? 0 : fm.height();
    int w = labelW;
    int h = labelH;
    int gap = m_label.isEmpty() ? 0 : 8;
    switch (m_mode) {
        case Mode::Indeterminate:
        case Mode::Determinate:
            w = std::max(w, kIndicator);
            h += kIndicator + gap;
            break;
        case Mode::Bar:
            w = std::max(w, kBarWidth);
            h += kBarHeight + gap;
            break;
        case Mode::Text:
            break;
    }
    if (m_button != nullptr) {
        const QSize b = m_button->sizeHint();
        w = std::max(w, b.width());
        h += b.height() + 8;
    }
    return QSize(w, h);
}

// Centred in the overlay and then moved by the offset. Nothing limits it to the overlay: a long
// label gives a negative x.
QRect ProgressOverlay::boxRect() const {
    const QSize c = contentSize();
    const int m = static_cast<int>(m_margin);
    const int bw = c.width() + 2 * m;
    const int bh = c.height() + 2 * m;
    const int x = (width() - bw) / 2;
    const int y = (height() - bh) / 2 + static_cast<int>(m_yOffset);
    return QRect(x, y, bw, bh);
}

void ProgressOverlay::layoutButton() {
    if (m_button == nullptr) return;
    const QRect box = boxRect();
    const QSize b = m_button->sizeHint();
    const int m = static_cast<int>(m_margin);
    // QRect::bottom() is the last row inside the box, hence the + 1. In a box of rows 0 to 99 with
    // margin 20, a button 30 high starts at 99 - 20 - 30 + 1 = 50 and leaves 20 rows below it.
    m_button->setGeometry(box.center().x() - b.width() / 2, box.bottom() - m - b.height() + 1, b.width(),
                          b.height());
}

void ProgressOverlay::setOpacity(double o) {
    m_opacity = std::clamp(o, 0.0, 1.0);
    updateBox();
}

// Only the box is drawn: a spinner's frame, a fade's step or a new fraction repaints the box and what lies
// under it, not the whole window the overlay covers (a spinner turns twelve times a second for as long as a
// device is being reached).
void ProgressOverlay::updateBox() {
    // One pixel more on each side takes in the antialiased edge.
    update(boxRect().adjusted(-1, -1, 1, 1));
}

void ProgressOverlay::showAnimated(bool animated) {
    // A show overrides a pending hideAfter() and a fade still running, so hideAfter() has to be
    // called after the show it is meant to end.
    m_hideTimer.cancel();
    m_fadeTimer.cancel();
    m_shown = true;
    m_framesTurned = 0;
    if (m_host) setGeometry(m_host->rect());
    layoutButton();
    raise();
    // Must come before startFrames(), which starts nothing while the overlay is not visible. A
    // suppressed overlay only notes that it is shown.
    if (!m_suppressed) QWidget::show();
    startFrames();
    if (animated && Animations::enabled()) {
        setOpacity(0);
        m_fadeTimer = plat::Scheduler::current().every(kFadeStepMs, this, [this] {
            // Six steps reach 0.9 and the seventh is clamped to 1, which ends the fade after 7 ×
            // 16 = 112 ms.
            setOpacity(m_opacity + kFadeStep);
            if (m_opacity >= 1.0) m_fadeTimer.cancel();
        });
    } else {
        setOpacity(1);
    }
}

void ProgressOverlay::startFrames() {
    // Cancelled before the conditions are checked, so a call at any time leaves either one timer
    // of the right pace or none.
    m_frameTimer.cancel();
    if (m_mode != Mode::Indeterminate || !m_shown || !isVisible() || !Animations::enabled()) return;
    const bool brisk = m_framesTurned < kBriskFrames;
    m_frameTimer = plat::Scheduler::current().every(brisk ? kBriskFrameMs : kCalmFrameMs, this, [this] {
        m_spin = (m_spin + 1) % 12;
        ++m_framesTurned;
        updateBox();
        // The count passes this value once in a showing; the call then replaces the brisk timer
        // with the calm one.
        if (m_framesTurned == kBriskFrames) startFrames();
    });
}

void ProgressOverlay::showEvent(QShowEvent *) {
    // This also restarts the spinner when the host is shown again or suppression is lifted, as
    // setSuppressed() does not start it itself.
    if (!m_frameTimer.isActive()) startFrames();
}

// Hidden, suppressed, or its window minimised (a spontaneous hide): no frames to draw.
void ProgressOverlay::hideEvent(QHideEvent *) {
    m_frameTimer.cancel();
}

void ProgressOverlay::hideAnimated(bool animated) {
    m_hideTimer.cancel();
    if (!m_shown) {
        // Never shown or already hiding: still report, so owners waiting for it go on.
        if (!m_fadeTimer.isActive()) finishHide();
        return;
    }
    m_shown = false;
    m_fadeTimer.cancel();
    // An overlay that is not on screen, a suppressed one for instance, has nothing to fade and
    // finishes at once.
    if (animated && Animations::enabled() && isVisible()) {
        m_fadeTimer = plat::Scheduler::current().every(kFadeStepMs, this, [this] {
            setOpacity(m_opacity - kFadeStep);
            if (m_opacity <= 0.0) {
                m_fadeTimer.cancel();
                finishHide();
            }
        });
    } else {
        finishHide();
    }
}

void ProgressOverlay::finishHide() {
    m_frameTimer.cancel();
    m_shown = false;
    QWidget::hide();
    // A slot on hidden() may delete the overlay, so m_removeOnHide is read only if the object
    // still lives.
    QPointer<ProgressOverlay> self(this);
    Q_EMIT hidden();
    if (self && m_removeOnHide) removeFromSuperview();
}

void ProgressOverlay::setSuppressed(bool on) {
    if (m_suppressed == on) return;
    m_suppressed = on;
    if (on) {
        // Not finishHide(): m_shown and the fade and hide timers stay as they are, so a hide that
        // falls due meanwhile still completes and reports.
        QWidget::hide();
        return;
    }
    // If the hide began or finished during suppression, there is no box to bring back.
    if (!m_shown || parentWidget() == nullptr) return;
    if (m_host) setGeometry(m_host->rect());
    m_fadeTimer.cancel();
    setOpacity(1);
    raise();
    QWidget::show();
}

void ProgressOverlay::hideAfter(int64_t ms, bool animated) {
    m_hideTimer = plat::Scheduler::current().after(ms, this, [this, animated] { hideAnimated(animated); });
}

void ProgressOverlay::removeFromSuperview() {
    m_hideTimer.cancel();
    m_fadeTimer.cancel();
    m_frameTimer.cancel();
    m_shown = false;
    QWidget::hide();
    if (m_host) m_host->removeEventFilter(this);
    m_host.clear();
    setParent(nullptr);
    // Deleted later because the call may come from the overlay's own timer or from a slot on
    // hidden(), with its methods still on the stack.
    deleteLater();
    Q_EMIT removed();
}

void ProgressOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRect box = boxRect();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(box.size()) * ratio).toSize();
    // Drawn again only when the box's size or the screen's ratio changes. The image is in device
    // pixels: a 140 by 100 box at ratio 2 takes 280 by 200. A fade needs no new image, since the
    // painter's opacity applies to it.
    if (m_backdrop.size() != pixels || m_backdrop.devicePixelRatio() != ratio) {
        m_backdrop = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_backdrop.setDevicePixelRatio(ratio);
        m_backdrop.fill(Qt::transparent);
        QPainter b(&m_backdrop);
        b.setRenderHint(QPainter::Antialiasing);
        b.setPen(Qt::NoPen);
        b.setBrush(QColor(0, 0, 0, 200));
        b.drawRoundedRect(QRect(QPoint(0, 0), box.size()), 9, 9);
    }
    p.drawImage(box.topLeft(), m_backdrop);
    p.setPen(Qt::NoPen);

    const int m = static_cast<int>(m_margin);
    const QRect content = box.adjusted(m, m, -m, -m);
    int y = content.top();
    const QColor fg(255, 255, 255);
    switch (m_mode) {
        case Mode::Indeterminate: {
            // QRect::center() gives a whole pixel, and half a pixel more is its middle: for
            // columns 0 to 36 that is 18.5.
            const QPointF c(content.center().x() + 0.5, y + kIndicator / 2.0);
            for (int i = 0; i < 12; ++i) {
                QColor col = fg;
                // The spoke just behind m_spin is the brightest and the one at m_spin the
                // faintest: with m_spin 3, spoke 2 has alpha 1 and spoke 3 has 0.25. Each frame
                // moves the bright one clockwise.
                col.setAlphaF(0.25 + 0.75 * ((i + 12 - m_spin) % 12) / 11.0);
                p.save();
                p.translate(c);
                p.rotate(i * 30.0);
                p.setBrush(col);
                p.drawRoundedRect(QRectF(-1.5, -kIndicator / 2.0, 3, kIndicator / 3.5), 1.5, 1.5);
                p.restore();
            }
            y += kIndicator + 8;
            break;
        }
        case Mode::Determinate: {
            const QRectF r(content.center().x() - kIndicator / 2.0 + 0.5, y, kIndicator, kIndicator);
            p.setPen(QPen(fg, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(1, 1, -1, -1));
            p.setPen(Qt::NoPen);
            p.setBrush(fg);
            // Qt counts pie angles in sixteenths of a degree, anticlockwise from three o'clock.
            // This one starts at twelve and the minus turns it clockwise: 0.25 spans -1440, a
            // quarter turn.
            p.drawPie(r.adjusted(4, 4, -4, -4), 90 * 16, -static_cast<int>(m_progress * 360 * 16));
            y += kIndicator + 8;
            break;
        }
        case Mode::Bar: {
            const QRectF r(content.center().x() - kBarWidth / 2.0 + 0.5, y, kBarWidth, kBarHeight);
            p.setPen(QPen(fg, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, kBarHeight / 2.0, kBarHeight / 2.0);
            p.setPen(Qt::NoPen);
            p.setBrush(fg);
            QRectF fill = r.adjusted(2, 2, -2, -2);
            // The fill has 120 - 4 = 116 pixels at most, so a fraction of 0.5 gives 58.
            fill.setWidth(fill.width() * m_progress);
            if (fill.width() > 0) p.drawRoundedRect(fill, fill.height() / 2, fill.height() / 2);
            y += kBarHeight + 8;
            break;
        }
        case Mode::Text:
            break;
    }
    if (!m_label.isEmpty()) {
        p.setPen(fg);
        const QFontMetrics fm(font());
        p.drawText(QRect(content.left(), y, content.width(), fm.height()), Qt::AlignCenter, m_label);
    }
}

}  // namespace appkit
