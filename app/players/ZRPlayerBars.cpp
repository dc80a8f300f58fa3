/*
 * Draws the two bars of a player and turns mouse input on them into callbacks. User input flows
 * outward: a slider maps the pointer to a value and emits signals, a button click runs an action
 * method, and both end in a callback that may be unset. Player state flows inward through the
 * setters, while `setMediaProgress` pulls length and time from the player that
 * `readMediaInfoBlock` returns. The setters never emit `userMoved`, so showing a value is not
 * mistaken for a user action, and `m_changeProgress` holds back time updates while the progress
 * knob is down.
 */
#include "players/ZRPlayerBars.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "players/ZRPlayerImages.h"
#include "tools/QVPrivateTools.h"

// ---- sliders

ZRPlayerSlider::ZRPlayerSlider(QColor track, QColor fill, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), m_track(track), m_fill(fill) {
    // Values are percentages: `setMediaProgress`, `progressFraction` and `volumeFraction` count on
    // 0 to 100, so another range needs changes there too.
    setRange(0, 100);
    // Without focus the slider receives no key presses, so the arrow keys cannot move the knob.
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(16);
    setCursor(Qt::PointingHandCursor);
}

void ZRPlayerSlider::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double y = height() / 2.0 - 1.5;
    if (!isEnabled()) {
        // Nothing to set: a faint track, no knob standing for a value.
        p.setOpacity(0.4);
        p.fillRect(QRectF(3, y, width() - 6, 3), m_track);
        return;
    }
    p.fillRect(QRectF(3, y, width() - 6, 3), m_track);
    const double span = maximum() - minimum();
    const double frac = span > 0 ? (value() - minimum()) / span : 0;
    // The knob's centre travels from x = 5 to x = width - 9, hence the 14 taken off. `valueAt`
    // inverts this mapping, so the two must change together. In a slider 80 pixels wide, value 50
    // fills 33 pixels and puts the centre at 38.
    const double filled = frac * (width() - 14);
    p.fillRect(QRectF(3, y, filled, 3), m_fill);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(3 + filled + 2, height() / 2.0), 5, 5);
}

// Positions past either end clamp to the minimum or maximum, which a drag leaving the widget
// needs, and a very narrow slider still divides by at least 1. With a width of 80, x = 38 gives 33
// / 66, so 50.
int ZRPlayerSlider::valueAt(double x) const {
    const double usable = std::max(1, width() - 14);
    const double frac = std::clamp((x - 5) / usable, 0.0, 1.0);
    return minimum() + int(std::lround(frac * (maximum() - minimum())));
}

// A left press jumps to the pointer. `setSliderDown` comes first so that listeners of
// `sliderPressed` can stop outside updates before the value changes. `userMoved` goes out even
// when the press lands on the present value.
void ZRPlayerSlider::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return QSlider::mousePressEvent(e);
    setSliderDown(true);  // sliderPressed
    setValue(valueAt(e->position().x()));
    Q_EMIT userMoved(value());
    e->accept();
}

void ZRPlayerSlider::mouseMoveEvent(QMouseEvent *e) {
    if (!isSliderDown()) return;
    setValue(valueAt(e->position().x()));
    Q_EMIT userMoved(value());
    e->accept();
}

// The final position is stored before `setSliderDown(false)`, because listeners of
// `sliderReleased` read `value()` as the result of the drag.
void ZRPlayerSlider::mouseReleaseEvent(QMouseEvent *e) {
    if (!isSliderDown()) return;
    setValue(valueAt(e->position().x()));
    setSliderDown(false);  // sliderReleased
    e->accept();
}

ZRPlayProgressCell::ZRPlayProgressCell(QWidget *parent)
    : ZRPlayerSlider(QColor::fromRgbF(0.8f, 0.8f, 0.8f), QColor(113, 190, 225), parent) {}

ZRVolumeProgressCell::ZRVolumeProgressCell(QWidget *parent)
    : ZRPlayerSlider(QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.6f), QColor::fromRgbF(0.8f, 0.8f, 0.8f), parent) {}

// ---- title bar

ZRPlayerTitleBar::ZRPlayerTitleBar(QWidget *parent) : QWidget(parent), m_titleLab(new QLabel(this)) {
    setObjectName(QStringLiteral("ZRPlayerTitleBar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(73, 73, 73));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    m_titleLab->setObjectName(QStringLiteral("titleLab"));
    // A file name containing markup must appear as typed, not be rendered as rich text.
    m_titleLab->setTextFormat(Qt::PlainText);
    m_titleLab->setAlignment(Qt::AlignCenter);
    QFont f = m_titleLab->font();
    f.setPixelSize(13);
    m_titleLab->setFont(f);
    setFixedHeight(35);
}

// The text is fitted to the bar's width at the time of the call, and the label is stretched over
// the bar here as well, so a new width takes effect only with another call.
void ZRPlayerTitleBar::setTitleStr(const QString &title) {
    // Long names elide in the middle; the whole name is the tooltip.
    const QFontMetrics fm(m_titleLab->font());
    m_titleLab->setText(fm.elidedText(title, Qt::ElideMiddle, std::max(40, width() - 80)));
    m_titleLab->setToolTip(title);
    m_titleLab->setGeometry(rect());
}

// Reads the tooltip because the label's own text may be elided.
QString ZRPlayerTitleBar::titleStr() const {
    return m_titleLab->toolTip();
}

// `m_isHidden` is the bar's own record, separate from Qt's visibility. It starts false, so a call
// before any `hiddenWithAnimation` does nothing.
void ZRPlayerTitleBar::showWithAnimation() {
    if (!m_isHidden) return;
    m_isHidden = false;
    setVisible(true);
}

void ZRPlayerTitleBar::hiddenWithAnimation() {
    if (m_isHidden) return;
    m_isHidden = true;
    setVisible(false);
}

// ---- control bar

ZRPlayerControlBar::ZRPlayerControlBar(QWidget *parent)
    : QWidget(parent),
      playOrPauseBtn(new ZRPlayerBtn(QStringLiteral("PlayOrPauseBytton"), this)),
      backBtn(new ZRPlayerBtn(QStringLiteral("previousMovie"), this)),
      forwordBtn(new ZRPlayerBtn(QStringLiteral("nextMovie"), this)),
      subTitleOrPlayTypeBtn(new ZRPlayerBtn(QStringLiteral("subTitleOrPlayType"), this)),
      playerProgressView(new ZRPlayProgressCell(this)),
      volumeProgressView(new ZRVolumeProgressCell(this)),
      volumeImgSmall(new QLabel(this)),
      volumeImgBig(new QLabel(this)),
      leftTimeLab(new QLabel(this)),
      rightTimeLab(new QLabel(this)) {
    setObjectName(QStringLiteral("ZRPlayerControlBar"));
    // The children sit at absolute coordinates without a layout, so the size has to stay fixed.
    setFixedSize(kWidth, kHeight);
    playerProgressView->setObjectName(QStringLiteral("playerProgressView"));
    volumeProgressView->setObjectName(QStringLiteral("volumeProgressView"));
    leftTimeLab->setObjectName(QStringLiteral("leftTimeLab"));
    rightTimeLab->setObjectName(QStringLiteral("rightTimeLab"));
    subTitleOrPlayTypeBtn->setObjectName(QStringLiteral("subTitleOrPlayTypeBtn"));
    for (QLabel *l : {leftTimeLab, rightTimeLab}) {
        QFont f = l->font();
        f.setPixelSize(11);
        l->setFont(f);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(pal);
        l->setText(timeStr(0));
    }
    leftTimeLab->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rightTimeLab->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    volumeImgSmall->setPixmap(ZRPlayerImages::imageNamed(QStringLiteral("yld")));
    volumeImgBig->setPixmap(ZRPlayerImages::imageNamed(QStringLiteral("yl")));

    // Top row: the step and play buttons in the middle, the volume left, the subtitle/mode button right.
    playOrPauseBtn->setGeometry(kWidth / 2 - 16, 2, 32, 32);
    // Leaves 12 pixels on each side of the play button: at a width of 452 that button covers x 210
    // to 242, this one 170 to 198, and the next button starts at 254.
    backBtn->setGeometry(kWidth / 2 - 16 - 12 - 28, 6, 28, 24);
    forwordBtn->setGeometry(kWidth / 2 + 16 + 12, 6, 28, 24);
    volumeImgSmall->setGeometry(14, 9, 18, 18);
    volumeProgressView->setGeometry(34, 10, 80, 16);
    volumeImgBig->setGeometry(116, 9, 22, 18);
    subTitleOrPlayTypeBtn->setGeometry(kWidth - 14 - 28, 6, 28, 24);
    // Bottom row: elapsed time, progress, length.
    leftTimeLab->setGeometry(4, 38, 56, 18);
    playerProgressView->setGeometry(64, 39, kWidth - 128, 16);
    rightTimeLab->setGeometry(kWidth - 60, 38, 56, 18);

    connect(playOrPauseBtn, &QAbstractButton::clicked, this, [this] { playOrPauseAction(); });
    connect(backBtn, &QAbstractButton::clicked, this, [this] { proviousAction(); });
    connect(forwordBtn, &QAbstractButton::clicked, this, [this] { nextAction(); });
    connect(subTitleOrPlayTypeBtn, &QAbstractButton::clicked, this, [this] { subTitleOrPlayTypeAction(); });
    // Each slider pairs its own press and release: time updates leave the knob alone while it is held.
    connect(playerProgressView, &QSlider::sliderPressed, this, [this] { m_changeProgress = false; });
    // The callback runs while `m_changeProgress` is still false, so a `setMediaProgress` made
    // inside it cannot pull the knob back to the old time.
    connect(playerProgressView, &QSlider::sliderReleased, this, [this] {
        if (progressChangedBlock) progressChangedBlock(progressFraction(playerProgressView->value()));
        m_changeProgress = true;
    });
    // Uses `userMoved` rather than `valueChanged`, so a volume shown by `setVolumeProgress` is not
    // sent back as a new setting.
    connect(volumeProgressView, &ZRPlayerSlider::userMoved, this, [this](int v) {
        if (volumeProgressChangedBlock) volumeProgressChangedBlock(volumeFraction(v));
    });
}

void ZRPlayerControlBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, QColor(139, 139, 139));
}

void ZRPlayerControlBar::changePlayOrPauseImage(bool playing) {
    playOrPauseBtn->changePlayOrPauseImage(playing);
}

void ZRPlayerControlBar::showWithAnimation() {
    if (!m_isHidden) return;
    m_isHidden = false;
    setVisible(true);
}

void ZRPlayerControlBar::hiddenWithAnimation() {
    if (m_isHidden) return;
    m_isHidden = true;
    setVisible(false);
}

// Rounding to whole seconds comes before the choice of branch, so 59500 ms becomes 60 s and reads
// 00:01:00, not 00:00:60. Hours are not capped: 360000000 ms gives 100:00:00.
QString ZRPlayerControlBar::timeStr(double ms) {
    const long long secs = std::llround(ms / 1000.0);  // halves away from zero
    if (secs <= 59) return QString::asprintf("00:00:%02lld", secs);
    if (secs <= 3599) return QString::asprintf("00:%02lld:%02lld", secs / 60, secs % 60);
    return QString::asprintf("%02lld:%02lld:%02lld", secs / 3600, (secs % 3600) / 60, secs % 60);
}

void ZRPlayerControlBar::setMediaProgress() {
    if (!m_changeProgress) return;
    MediaPlayer *player = readMediaInfoBlock ? readMediaInfoBlock() : nullptr;
    if (!player) {
        leftTimeLab->setText(timeStr(0));
        rightTimeLab->setText(timeStr(0));
        playerProgressView->setValue(0);
        return;
    }
    const int64_t length = player->length();
    const int64_t now = player->time();
    rightTimeLab->setText(timeStr(double(length)));
    leftTimeLab->setText(timeStr(double(now)));
    // Whole percent, rounded down: 30000 of 120000 ms gives 25. The check on the length also
    // avoids a division by zero.
    playerProgressView->setValue(length > 0 ? int(now * 100 / length) : 0);
}

void ZRPlayerControlBar::setVolumeProgress(std::optional<double> volume) {
    const bool settable = volume.has_value();
    const QString why =
        settable ? QString() : QVPrivateTools::localizedOrKey(QStringLiteral("QV_Player_No_Volume"));
    for (QWidget *w : {static_cast<QWidget *>(volumeProgressView), static_cast<QWidget *>(volumeImgSmall),
                       static_cast<QWidget *>(volumeImgBig)}) {
        w->setEnabled(settable);
        w->setToolTip(why);
    }
    // Rounds because the product can fall just short: 0.29 * 100 is slightly under 29 in a double
    // and would truncate to 28. Without a volume the slider keeps its last value, but a disabled
    // slider paints no knob.
    if (settable) volumeProgressView->setValue(int(std::lround(*volume * 100)));
}

void ZRPlayerControlBar::changeToPlayType(int64_t mode) {
    subTitleOrPlayTypeBtn->choisePlayTypeWithModel(mode);
}

void ZRPlayerControlBar::changeToMusicPlayerController() {
    backBtn->choiseToPlayMusicBtn();
    forwordBtn->choiseToPlayMusicBtn();
}

void ZRPlayerControlBar::playOrPauseAction() {
    if (playOrPauseBlock) playOrPauseBlock();
}
void ZRPlayerControlBar::proviousAction() {
    if (proviousMovieBlock) proviousMovieBlock();
}
void ZRPlayerControlBar::nextAction() {
    if (nextMovieBlock) nextMovieBlock();
}
void ZRPlayerControlBar::subTitleOrPlayTypeAction() {
    if (subTitleOrPlayTypeBlock) subTitleOrPlayTypeBlock();
}

// The result never reaches 1: both 99 and 100 give 0.999, so a drag to the far end still asks for
// a position just before the end of the track.
double ZRPlayerControlBar::progressFraction(int value) {
    if (value < 0) return 0;
    if (value >= 99) return 0.999;
    return value / 100.0;
}

// The result is never zero: 0 and 1 both give 0.001, and from 2 on the value is the plain
// percentage, so 2 gives 0.02.
double ZRPlayerControlBar::volumeFraction(int value) {
    const double v = value / 100.0;
    return v <= 0.01 ? 0.001 : v;
}
