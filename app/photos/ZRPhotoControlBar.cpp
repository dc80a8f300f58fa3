#include "photos/ZRPhotoControlBar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "appkit/ImageNamed.h"
#include "tools/QVPrivateTools.h"

ZRPhotoBtn::ZRPhotoBtn(const QString &identifier, QWidget *parent)
    : QToolButton(parent), m_identifier(identifier) {
    setObjectName(identifier);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);  // never takes the keyboard from the viewer
    setIconSize(QSize(22, 22));
    setFixedSize(40, 40);
    refresh();
}

void ZRPhotoBtn::setIsFullScreen(bool full) {
    if (m_identifier != QLatin1String("picview_maxsize")) return;
    m_fullScreen = full;
    refresh();
}

void ZRPhotoBtn::refresh() {
    const QString name = m_fullScreen ? QStringLiteral("picview_minisize") : m_identifier;
    const QPixmap white = appkit::imageNamed(name + QStringLiteral("_w"));
    // Disabled: the same white, faint, so that it reads as off on the dark bar.
    QPixmap faint(white.size());
    faint.setDevicePixelRatio(white.devicePixelRatio());
    faint.fill(Qt::transparent);
    QPainter p(&faint);
    p.setOpacity(0.3);
    p.drawPixmap(0, 0, white);
    p.end();
    QIcon icon(white);
    icon.addPixmap(faint, QIcon::Disabled);
    setIcon(icon);
}

ZRPhotoControlBar::ZRPhotoControlBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ZRPhotoControlBar"));
    setFixedSize(kWidth, kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(6);
    const struct {
        ZRPhotoBtn **btn;
        const char *id;
        const char *tip;
        std::function<void()> ZRPhotoControlBar::*callback;
    } buttons[] = {
        {&previousBtn, "picview_previous", "QV_Photo_Previous", &ZRPhotoControlBar::goLeft},
        {&nextBtn, "picview_next", "QV_Photo_Next", &ZRPhotoControlBar::goRight},
        {&leftRotationBtn, "picview_left", "QV_Photo_Rotate_Left", &ZRPhotoControlBar::makeLeftRotation},
        {&rightRotationBtn, "picview_right", "QV_Photo_Rotate_Right", &ZRPhotoControlBar::makeRightRotation},
        {&downloadBtn, "picview_download", "QV_Photo_Download", &ZRPhotoControlBar::downloadPhoto},
        {&deleteBtn, "picview_delete", "QV_Photo_Delete", &ZRPhotoControlBar::deletePhoto},
        {&fullScreenBtn, "picview_maxsize", "QV_Photo_Full_Screen", &ZRPhotoControlBar::fullScreen},
    };
    int i = 0;
    for (const auto &b : buttons) {
        auto *btn = new ZRPhotoBtn(QString::fromLatin1(b.id), this);
        btn->setToolTip(QVPrivateTools::localizedOrKey(QString::fromLatin1(b.tip)));
        *b.btn = btn;
        const auto callback = b.callback;
        connect(btn, &QToolButton::clicked, this, [this, callback] {
            if (this->*callback) (this->*callback)();
        });
        // Two separator lines: after the paging pair and after the turning pair.
        if (i == 2 || i == 4) row->addSpacing(10);
        row->addWidget(btn);
        ++i;
    }
}

void ZRPhotoControlBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(74, 74, 74));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(QPen(QColor(121, 121, 121), 1));
    for (ZRPhotoBtn *after : {nextBtn, rightRotationBtn}) {
        const int x = after->geometry().right() + 8;
        p.drawLine(QPointF(x + 0.5, 14), QPointF(x + 0.5, height() - 14));
    }
}
