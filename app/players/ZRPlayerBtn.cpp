/*
 * A button that shows one of four pictures, chosen by its mouse state. The identifier given at
 * construction fixes its type and its picture set; later calls swap the set or the state, and both
 * go through `setCurrentImage`, which loads the picture and repaints. Buttons of type 0 hold a
 * play set and a pause set, and also switch to pause when `kNotif_MediaPlayerBegin` is posted.
 */
#include "players/ZRPlayerBtn.h"

#include <QPainter>

#include "players/PlayerNotifications.h"
#include "players/ZRPlayerImages.h"

namespace {

QStringList four(const QString &first, const QString &rest) {
    return {first, rest, rest, rest};
}

}  // namespace

ZRPlayerBtn::ZRPlayerBtn(const QString &identifier, QWidget *parent) : QAbstractButton(parent) {
    setObjectName(identifier);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    createUI(identifier);
}

void ZRPlayerBtn::createUI(const QString &identifier) {
    struct Kind {
        const char *id;
        int64_t type;
        const char *normal, *hover, *pressed;
    };
    static const Kind kinds[] = {
        {"previousMovie", 1, "playBackDefault", "playBackHover", "playBackHover"},
        {"nextMovie", 2, "playForwordDefault", "playForwordHover", "playForwordHover"},
        {"subTitleOrPlayType", 3, "zmDefault", "zmHover", "zmHover"},
        {"StopButton", 4, "btn_stop_normal", "btn_stop_hover", "btn_stop_pressed"},
        {"CloseButton", 5, "btn_close_normal", "btn_close_hover", "btn_close_pressed"},
        {"MiniButton", 6, "btn_min_normal", "btn_min_hover", "btn_min_pressed"},
        {"ZoomButton", 7, "btn_zoom_normal", "btn_zoom_hover", "btn_zoom_pressed"},
    };
    // Type 0 is the default, so an identifier not found in the table gives a play button.
    m_mbType = 0;
    m_stateImages = {four("playDefault", "playHover"), four("pauseDetault", "pauseHover")};
    m_mouseImages = m_stateImages[0];
    for (const Kind &k : kinds) {
        if (identifier == QLatin1String(k.id)) {
            m_mbType = k.type;
            m_mouseImages = {k.normal, k.hover, k.hover, k.pressed};
            // A button of another type has no play and pause sets; `changePlayOrPauseImage` checks
            // for that before indexing.
            m_stateImages.clear();
        }
    }
    m_mStat = 0;
    if (m_mbType == 0) {
        // The `QPointer` turns null once the button is destroyed, so a late notification does
        // nothing.
        QPointer<ZRPlayerBtn> self(this);
        m_beginToken = plat::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kNotif_MediaPlayerBegin), this,
            [self](const plat::Notification &) {
                if (self) self->changePlayOrPauseImage(true);
            },
            plat::Delivery::Main);
    }
    setCurrentImage();
}

void ZRPlayerBtn::setCurrentImage() {
    m_current = ZRPlayerImages::imageNamed(m_mouseImages.value(int(m_mStat)));
    // The size hint follows the picture, so a layout has to be told when it changes.
    updateGeometry();
    update();
}

void ZRPlayerBtn::setCurrntStat(int64_t stat) {
    // Keeps the state a valid index into the four pictures: 9 becomes 3.
    m_mStat = std::clamp<int64_t>(stat, 0, 3);
    setCurrentImage();
}

void ZRPlayerBtn::changePlayOrPauseImage(bool playing) {
    if (m_mbType != 0 || m_stateImages.size() < 2) return;
    // Only the set changes, not the mouse state, so a button under the pointer goes from
    // "playHover" straight to "pauseHover".
    m_mouseImages = m_stateImages[playing ? 1 : 0];
    setCurrentImage();
}

// An unknown mode, or a button that is not type 3, keeps its present pictures.
void ZRPlayerBtn::choisePlayTypeWithModel(int64_t mode) {
    if (m_mbType == 3) {
        if (mode == 0) m_mouseImages = four("xh-w", "xh");
        if (mode == 1) m_mouseImages = four("dq-w", "dq");
        if (mode == 2) m_mouseImages = four("sj-w", "sj");
    }
    setCurrentImage();
}

void ZRPlayerBtn::choiseToPlayMusicBtn() {
    if (m_mbType == 1) m_mouseImages = four("pre-w", "pre");
    if (m_mbType == 2) m_mouseImages = four("next-w", "next");
    setCurrentImage();
}

// Measured in device-independent pixels: a 48 pixel picture with a device pixel ratio of 2 asks
// for 24. Without a picture the hint is 24 by 24.
QSize ZRPlayerBtn::sizeHint() const {
    return m_current.isNull() ? QSize(24, 24) : m_current.deviceIndependentSize().toSize();
}

void ZRPlayerBtn::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (m_current.isNull()) return;
    const QSizeF s = m_current.deviceIndependentSize();
    p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), m_current);
}

void ZRPlayerBtn::enterEvent(QEnterEvent *e) {
    m_mStat = 1;
    setCurrentImage();
    QAbstractButton::enterEvent(e);
}

void ZRPlayerBtn::leaveEvent(QEvent *e) {
    m_mStat = 0;
    setCurrentImage();
    QAbstractButton::leaveEvent(e);
}
