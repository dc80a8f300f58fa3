/*
 * Draws the photo viewer's buttons and the strip they sit on, and passes clicks on to callbacks. A
 * button takes its kind from its identifier, the kind gives a list of image names by pointer
 * state, and the mouse handlers record the state and then call setCurrentImg, which renders an
 * image when the name changes. The strip builds its buttons from one table and paints only the
 * background and the two separator lines.
 */
#include "photos/ZRPhotoControlBar.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <iterator>

#include "appkit/ImageNamed.h"
#include "tools/QVPrivateTools.h"

namespace {

// The bar's images are the white icons of their image names, brighter under the pointer and faint when off:
// "<name>_hover" full white, "<name>_pressed" three quarters, "<name>" (pointer outside) two thirds,
// "<name>_disabled" a quarter. The window buttons' names ("btn_close_hover", ...) read the same way.
QPixmap photoBtnImage(const QString &name) {
    // The suffix is cut off to find the one white source image and sets the opacity:
    // "picview_left_hover" loads "picview_left_w" at 1.0, while plain "picview_left" matches no
    // suffix and keeps 0.66.
    static const struct {
        const char *suffix;
        double opacity;
    } kinds[] = {{"_hover", 1.0}, {"_pressed", 0.75}, {"_normal", 0.66}, {"_disabled", 0.25}};
    QString base = name;
    double opacity = 0.66;
    for (const auto &k : kinds)
        if (name.endsWith(QLatin1String(k.suffix))) {
            base = name.chopped(qsizetype(qstrlen(k.suffix)));
            opacity = k.opacity;
            break;
        }
    const QPixmap white = appkit::imageNamed(base + QStringLiteral("_w"));
    if (white.isNull()) return white;
    QPixmap out(white.size());
    // Set before painting, so that the painter works in logical units: a 44 px source at ratio 2
    // covers 22 units in both pixmaps.
    out.setDevicePixelRatio(white.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setOpacity(opacity);
    p.drawPixmap(0, 0, white);
    p.end();
    return out;
}

}  // namespace

ZRPhotoBtn::ZRPhotoBtn(const QString &identifier, QWidget *parent)
    : QToolButton(parent), m_identifier(identifier) {
    setObjectName(identifier);
    setFocusPolicy(Qt::NoFocus);  // never takes the keyboard from the viewer
    setIconSize(QSize(22, 22));
    setFixedSize(40, 40);
    // The image names are not set yet, so the first real image comes from the setCurrentImg at the
    // end of the constructor.
    setMyEnabled(true);
    m_mouseState = 3;
    static const char *const kTypes[] = {
        "CloseButton",  "MiniButton",    "ZoomButton",       "picview_previous", "picview_next",
        "picview_left", "picview_right", "picview_download", "picview_delete",   "picview_maxsize"};
    // The position in the table becomes m_btnType, which the class tests by number: up to 2 the
    // window buttons, 9 the full-screen button. An unlisted identifier stays -1 and gets no image
    // names, and a new entry must not shift the others.
    for (int i = 0; i < int(std::size(kTypes)); ++i)
        if (identifier == QLatin1String(kTypes[i])) m_btnType = i;
    if (m_btnType == 0) setImages(QStringLiteral("btn_close"));
    if (m_btnType == 1) setImages(QStringLiteral("btn_min"));
    if (m_btnType == 2) setImages(QStringLiteral("btn_zoom"));
    if (m_btnType >= 3) setImages(identifier);
    setCurrentImg();
}

// Each list needs four entries in the order of the mouse states, since setCurrentImg uses the
// state as the index.
void ZRPhotoBtn::setImages(const QString &base) {
    if (m_btnType <= 2) {
        m_mouseStateImgs = {base + QStringLiteral("_hover"), base + QStringLiteral("_pressed"),
                            base + QStringLiteral("_hover"), base + QStringLiteral("_normal")};
        m_disabledImg.clear();
        return;
    }
    const QString hover = base + QStringLiteral("_hover");
    m_mouseStateImgs = {hover, hover, hover, base};
    // The full-screen button keeps the image it has while disabled.
    m_disabledImg = m_btnType == 9 ? QString() : base + QStringLiteral("_disabled");
}

void ZRPhotoBtn::setMyEnabled(bool on) {
    m_myEnabled = on;
    setEnabled(on);
    setCurrentImg();
}

void ZRPhotoBtn::setIsFullScreen(bool full) {
    if (m_btnType != 9) return;
    setImages(full ? QStringLiteral("picview_minisize") : QStringLiteral("picview_maxsize"));
    setCurrentImg();
}

void ZRPhotoBtn::setCurrentImg() {
    QString name;
    if (m_myEnabled)
        name = m_mouseStateImgs.value(int(std::clamp<int64_t>(m_mouseState, 0, 3)));
    else if (!m_disabledImg.isEmpty())
        name = m_disabledImg;
    else if (!m_currentImage.isEmpty())
        name = m_currentImage;  // types 0, 1, 2 and 9 keep the image they have
    else
        name = m_mouseStateImgs.value(3);
    // An unchanged name costs no rendering or repaint, so the handlers may call this freely; a
    // null pixmap is tried again.
    if (name == m_currentImage && !m_pixmap.isNull()) return;
    m_currentImage = name;
    m_pixmap = photoBtnImage(name);
    update();
}

void ZRPhotoBtn::enterEvent(QEnterEvent *e) {
    QToolButton::enterEvent(e);
    m_mouseState = 0;
    setCurrentImg();
}

void ZRPhotoBtn::leaveEvent(QEvent *e) {
    QToolButton::leaveEvent(e);
    m_mouseState = 3;
    setCurrentImg();
}

void ZRPhotoBtn::mousePressEvent(QMouseEvent *e) {
    QToolButton::mousePressEvent(e);
    m_mouseState = 1;
    setCurrentImg();
}

void ZRPhotoBtn::mouseReleaseEvent(QMouseEvent *e) {
    // That callback can destroy the button, after which no member may be touched; the guard is
    // null then.
    QPointer<ZRPhotoBtn> self(this);
    QToolButton::mouseReleaseEvent(e);  // may run the owner's callback
    if (!self) return;
    m_mouseState = 2;
    setCurrentImg();
}

void ZRPhotoBtn::paintEvent(QPaintEvent *) {
    // The image alone shows the state: no panel, frame or highlight.
    if (m_pixmap.isNull()) return;
    QPainter p(this);
    const QSizeF size = m_pixmap.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_pixmap);
}

ZRPhotoControlBar::ZRPhotoControlBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ZRPhotoControlBar"));
    setFixedSize(kWidth, kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(6);
    // The order here is the order on screen, and the separator tests on i below depend on it. The
    // button pointers are filled through this table alone, so a member without a row would stay
    // uninitialised.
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
        // Copied because the table is gone once the constructor returns. It is the member's
        // address, not the function, so a click runs whatever the owner has set by then and does
        // nothing if that is empty.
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
        // The layout leaves at least 6 + 10 = 16 px after these two buttons, and right() is the
        // last pixel inside the button, so the line falls within the gap. The extra half puts the
        // 1 px line on a pixel's centre, which keeps antialiasing from spreading it over two
        // columns.
        const int x = after->geometry().right() + 8;
        p.drawLine(QPointF(x + 0.5, 14), QPointF(x + 0.5, height() - 14));
    }
}
