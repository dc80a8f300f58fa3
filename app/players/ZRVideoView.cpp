/*
 * Keeps the last image given and draws it centred. setFrame stores and counts the image and only
 * schedules a repaint; paintEvent reads the stored one later, so several frames may be counted for
 * one paint.
 */
#include "players/ZRVideoView.h"

#include <QPainter>

ZRVideoView::ZRVideoView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("videoView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not clear an opaque widget before painting, so paintEvent has to fill the whole
    // rectangle, even without a frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ZRVideoView::setFrame(const QImage &frame) {
    m_frame = frame;
    ++m_frames;
    update();
}

void ZRVideoView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_frame.isNull()) return;
    const QSize fit = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
    // Half of what is left over goes to each side: 1920 x 1080 in a 640 x 480 view becomes 640 x
    // 360 at y = 60.
    const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_frame);
}

QString ZRVideoView::pictureText() const {
    if (m_frame.isNull()) return QStringLiteral("no picture");
    return QStringLiteral("picture %1 x %2, %3 frames")
        .arg(m_frame.width())
        .arg(m_frame.height())
        .arg(m_frames);
}
