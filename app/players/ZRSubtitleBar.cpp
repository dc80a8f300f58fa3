/*
 * Builds the subtitle panel and draws the current cue over the video. Turning the switch on asks
 * the delegate for the movie's subtitles, and the answer becomes a list of check boxes. Checking
 * one has its text parsed on the work pool, with the result posted back to the main thread. From
 * then on each playing time passed in is looked up in that result, and the cue label is filled and
 * placed in the video widget. A counter raised at each choice and each new list keeps a late parse
 * from replacing a newer choice.
 */
#include "players/ZRSubtitleBar.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "appkit/Animations.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "players/ZRPlayerBars.h"
#include "players/ZRPlayerImages.h"
#include "tools/QVPrivateTools.h"
#include "views/QVCircularIndicator.h"

namespace {

// The image's name is kept on the button under this property, so that checkImageName() can tell
// which picture it shows.
const char kImageProperty[] = "zrImageName";

// Plain text is forced so that a subtitle's file name holding markup characters is shown as it is.
QLabel *whiteLabel(QWidget *parent, const QString &text, int pixelSize, Qt::Alignment align) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    l->setAlignment(align);
    return l;
}

// Inside ZRSubtitleCueLabel the name text() means QLabel's own method, not this helper.
QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

}  // namespace

ZRSubtitleCueLabel::ZRSubtitleCueLabel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

// Breaks the text into the lines that measuring and painting share, so the height asked for and
// the glyphs drawn agree. Each line is centred in the width left inside the outline margins: at
// width 260 the inner width is 254, and a part 100 wide starts at 3 + 154 / 2 = 80. An empty
// paragraph still yields a blank line and takes up its height.
QList<ZRSubtitleCueLabel::Line> ZRSubtitleCueLabel::layoutLines(int width) const {
    QList<Line> out;
    const int inner = std::max(1, width - 2 * kOutline);
    const QFontMetricsF fm(font());
    double y = kOutline;
    for (const QString &paragraph : text().split(QLatin1Char('\n'))) {
        QString para = paragraph;
        // The split is at line feeds, so text with CRLF line ends leaves a carriage return here.
        if (para.endsWith(QLatin1Char('\r'))) para.chop(1);
        QTextLayout layout(para, font());
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's start and length are read, as it decides
            // where the line breaks. Trimming drops the space left at a wrap, which would push the
            // text off centre.
            line.setLineWidth(inner);
            const QString part = para.mid(line.textStart(), line.textLength()).trimmed();
            const double w = std::min<double>(inner, fm.horizontalAdvance(part));
            out.append({part, QRectF(kOutline + (inner - w) / 2.0, y, w, fm.height())});
            y += fm.lineSpacing();
        }
        layout.endLayout();
    }
    return out;
}

int ZRSubtitleCueLabel::heightForWidth(int width) const {
    if (text().isEmpty()) return 0;
    const QList<Line> lines = layoutLines(width);
    if (lines.isEmpty()) return 0;
    // The bottom of the last line plus the outline margin. With a font 20 high and a line spacing
    // of 22, two lines start at 3 and 25, the last ends at 45, and the height is 48.
    return int(std::ceil(lines.last().rect.bottom())) + kOutline;
}

QRect ZRSubtitleCueLabel::inkRect() const {
    QRectF ink;
    for (const Line &l : layoutLines(width()))
        if (!l.text.isEmpty()) ink = ink.united(l.rect.adjusted(-kOutline, -kOutline, kOutline, kOutline));
    return ink.toAlignedRect();
}

void ZRSubtitleCueLabel::paintEvent(QPaintEvent *) {
    if (text().isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(font());
    // All lines go into one path, so each pass below covers the whole cue and one line's outline
    // can't paint over the white of its neighbour. addText() takes the baseline, hence the ascent
    // added to the top of the box.
    QPainterPath path;
    for (const Line &l : layoutLines(width()))
        path.addText(l.rect.left(), l.rect.top() + fm.ascent(), font(), l.text);
    // A soft shadow, the outline, then the white glyphs.
    p.strokePath(path.translated(1.5, 1.5),
                 QPen(QColor(0, 0, 0, 110), kOutline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The pen is centred on the glyph's edge, so 3 pixels of width reach 1.5 outwards; with the
    // shadow's shift of 1.5 that makes 3, the margin layoutLines() keeps free. The white fill
    // comes last to cover the half of the stroke that falls inside the glyph.
    p.strokePath(path, QPen(QColor(0, 0, 0, 220), kOutline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(path, Qt::white);
}

ZRSwitch::ZRSwitch(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 22);
}

void ZRSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), (height() - 2) / 2.0, (height() - 2) / 2.0);
    p.fillPath(track, isChecked() ? QColor(113, 190, 225) : QColor(121, 121, 121));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    const double d = height() - 6;
    // The knob keeps 3 pixels from the track's end on either side: at 40 by 22 it is 16 wide and
    // sits at x = 3 when off and x = 21 when on.
    p.drawEllipse(QRectF(isChecked() ? width() - 3 - d : 3, 3, d, d));
}

ZRSubtitleBar::ZRSubtitleBar(QWidget *parent)
    : QWidget(parent),
      m_switch(new ZRSwitch(this)),
      m_scroll(new QScrollArea(this)),
      m_fontSlider(
          new ZRPlayerSlider(QColor::fromRgbF(0.8f, 0.8f, 0.8f), QColor::fromRgbF(0.8f, 0.8f, 0.8f), this)),
      m_checkUpBtn(new ZRImageButton(this)),
      m_checkBottomBtn(new ZRImageButton(this)),
      m_subtitleLab(whiteLabel(this, text("QV_Subtitle"), 13, Qt::AlignLeft | Qt::AlignVCenter)),
      m_subtitleFontLab(
          whiteLabel(this, text("QV_Subtitle_Font_Size"), 12, Qt::AlignLeft | Qt::AlignVCenter)),
      m_subtitlePositionLab(
          whiteLabel(this, text("QV_Subtitle_Font_Position"), 12, Qt::AlignLeft | Qt::AlignVCenter)),
      m_screenUpLab(
          whiteLabel(this, text("QV_Subtitle_Above_The_Screen"), 11, Qt::AlignLeft | Qt::AlignVCenter)),
      m_screenBottomLab(
          whiteLabel(this, text("QV_Subtitle_Below_The_Screen"), 11, Qt::AlignLeft | Qt::AlignVCenter)),
      m_subTitleView(new ZRSubtitleCueLabel) {
    setObjectName(QStringLiteral("ZRSubtitleBar"));
    setFixedSize(kWidth, kHeight);
    m_switch->setObjectName(QStringLiteral("switchBtn"));
    m_fontSlider->setObjectName(QStringLiteral("fontSlider"));
    m_checkUpBtn->setObjectName(QStringLiteral("checkUpBtn"));
    m_checkBottomBtn->setObjectName(QStringLiteral("checkBottomBtn"));
    m_scroll->setObjectName(QStringLiteral("scrollView"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette sp = m_scroll->palette();
    sp.setColor(QPalette::Window, QColor(73, 73, 73));
    m_scroll->setPalette(sp);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));

    // Top to bottom: title and switch, the list, the size slider, the place.
    m_subtitleLab->setGeometry(16, 10, 150, 24);
    m_switch->move(kWidth - 16 - 40, 11);
    m_scroll->setGeometry(0, 44, kWidth, 180);
    m_subtitleFontLab->setGeometry(16, 236, kWidth - 32, 18);
    m_fontSlider->setGeometry(16, 258, kWidth - 32, 20);
    m_subtitlePositionLab->setGeometry(16, 290, kWidth - 32, 18);
    m_checkUpBtn->setGeometry(16, 318, 18, 18);
    m_screenUpLab->setGeometry(40, 318, 90, 18);
    m_checkBottomBtn->setGeometry(136, 318, 18, 18);
    m_screenBottomLab->setGeometry(160, 318, 90, 18);

    m_fontSlider->setRange(20, 30);
    m_fontSlider->setValue(25);
    // The slider isn't connected yet, so the starting size is stored by hand here and given to the
    // cue label below.
    m_currentFont = 25;
    setSubTitleLocationIndex(0);

    m_subTitleView->setObjectName(QStringLiteral("subTitleView"));
    QPalette cp = m_subTitleView->palette();
    cp.setColor(QPalette::WindowText, Qt::white);
    m_subTitleView->setPalette(cp);
    QFont cf = m_subTitleView->font();
    cf.setPixelSize(int(m_currentFont));
    m_subTitleView->setFont(cf);
    // The cue label is no child of the panel: it has no parent, or the video widget as its parent.
    // It is therefore deleted when the panel goes, and the QPointer is null if the video widget
    // has already deleted it.
    connect(this, &QObject::destroyed, m_subTitleView, [v = QPointer<QLabel>(m_subTitleView)] { delete v; });

    // The button flips its checked state before clicked is emitted, so changeSwitch() reads the
    // new state.
    connect(m_switch, &QAbstractButton::clicked, this, [this] { changeSwitch(); });
    connect(m_fontSlider, &QSlider::valueChanged, this, [this] { fontSliderChange(); });
    connect(m_checkUpBtn, &QAbstractButton::clicked, this, [this] { checkScreenUp(); });
    connect(m_checkBottomBtn, &QAbstractButton::clicked, this, [this] { checkScreenBottom(); });
    setListWidget(new QWidget);
    setVisible(false);
}

void ZRSubtitleBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(73, 73, 73));
    p.fillRect(QRect(0, 43, width(), 1), QColor(121, 121, 121));
    p.fillRect(QRect(0, 226, width(), 1), QColor(121, 121, 121));
}

void ZRSubtitleBar::setCheckImage(QAbstractButton *button, const QString &name) {
    button->setProperty(kImageProperty, name);
    button->setIcon(QIcon(ZRPlayerImages::imageNamed(name)));
    button->update();
}

ZRImageButton::ZRImageButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ZRImageButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    icon().paint(&p, rect());
}

QString ZRSubtitleBar::checkImageName(QAbstractButton *button) const {
    return button ? button->property(kImageProperty).toString() : QString();
}

// Takes ownership of the content. The scroll area doesn't resize its widget, so content shorter
// than the view is enlarged here, while taller content scrolls. The old content is deleted at once
// together with its check boxes, so this must not be called from one of their click handlers.
void ZRSubtitleBar::setListWidget(QWidget *content) {
    const QSize visible =
        m_scroll->viewport()->size().isEmpty() ? m_scroll->size() : m_scroll->viewport()->size();
    if (content->size().isEmpty() || content->height() < visible.height()) content->resize(visible);
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
}

QString ZRSubtitleBar::listMessage() const {
    QWidget *w = m_scroll->widget();
    if (!w) return QString();
    // The label is found by the object name that completion() gives it; a list of subtitles has no
    // such label.
    auto *msg = w->findChild<QLabel *>(QStringLiteral("subtitleRemindNull"));
    return msg ? msg->text() : QString();
}

void ZRSubtitleBar::showIndicator(bool on) {
    // An indicator still there is removed first, so repeated calls never stack two of them.
    if (m_indicator) m_indicator->deleteLater();
    m_indicator = nullptr;
    if (!on) return;
    m_indicator = new QVCircularIndicator(this);
    m_indicator->setObjectName(QStringLiteral("indcator"));
    // Centred on the list, which spans 44 to 224: 44 + 80 + 10 is 134, its middle.
    m_indicator->setGeometry((kWidth - 20) / 2, 44 + 80, 20, 20);
    m_indicator->show();
    m_indicator->startAnimation();
}

void ZRSubtitleBar::changeSwitch() {
    m_timePoint = 0;
    if (m_switch->isChecked()) {
        showIndicator(true);
        // A request still running is not repeated: if the switch goes off and on again meanwhile,
        // the first answer fills the list. The flag is set before the call so that an answer given
        // during the call can clear it.
        if (!m_loading && m_subtitleDelegate) {
            m_loading = true;
            QPointer<ZRSubtitleBar> self(this);
            m_subtitleDelegate->moviePlayerRequestSubtitleWithModel(
                m_movieModel, [self](bool ok, const QList<ZRSubtitleModelPtr> &list) {
                    if (self) self->completion(ok, list);
                });
        }
        return;
    }
    showIndicator(false);
    setListWidget(new QWidget);
    // Having no parent marks the cue as detached: layoutCue() then leaves it alone, and
    // selectedSubtitle() attaches it again at the next choice.
    m_subTitleView->setParent(nullptr);
    m_subTitleView->hide();
}

void ZRSubtitleBar::closeSwitchBtn() {
    // setChecked() doesn't emit clicked, so the change has to be carried out by hand.
    m_switch->setChecked(false);
    changeSwitch();
}

void ZRSubtitleBar::completion(bool success, const QList<ZRSubtitleModelPtr> &subtitles) {
    m_loading = false;
    m_selected = -1;
    // A parse still running belongs to the previous list; raising the counter makes its result be
    // dropped.
    ++m_choice;
    m_info.reset();
    showIndicator(false);
    // The user may have switched off while the request ran. The answer is then ignored, but the
    // loading flag is already cleared, so the next switch-on asks again.
    if (!m_switch->isChecked()) return;
    const QSize visible = m_scroll->size();
    const int W = visible.width(), H = visible.height();
    if (success && !subtitles.isEmpty()) {
        m_buttons.clear();
        m_subtitles = subtitles;
        const int n = int(subtitles.size());
        const int rowsHeight = 40 * n;
        auto *doc = new QWidget;
        doc->resize(W, std::max(rowsHeight, H));
        // The first subtitle is the lowest row: the rows stack from the bottom edge up.
        const int start = rowsHeight > H ? 0 : H - rowsHeight;
        for (int i = 0; i < n; ++i) {
            const int yUp = start + 40 * i;
            // Turns the offset from the bottom into Qt's offset from the top. With 3 rows in a
            // view 180 high, start is 60 and the rows' tops are 80, 40 and 0. With 5 rows the
            // content grows to 200, start is 0 and the first row's top is 160.
            const int top = doc->height() - yUp - 40;
            auto *b = new ZRImageButton(doc);
            b->setObjectName(QStringLiteral("subtitle%1").arg(i));
            // The box and the text are both centred on the middle of the 40 pixel row: 11 + 9 and
            // 13 + 7 are both 20.
            b->setGeometry(20, top + 40 - 11 - 18, 18, 18);
            setCheckImage(b, QStringLiteral("checkbox_normal"));
            connect(b, &QAbstractButton::clicked, this, [this, i] { selectedSubtitle(i); });
            auto *l = whiteLabel(doc, QString(), 11, Qt::AlignLeft | Qt::AlignVCenter);
            l->setGeometry(44, top + 40 - 13 - 14, W - 44 - 8, 14);
            // Elided in the middle, so the start and the end of a long file name stay readable;
            // the tooltip holds the full name.
            l->setText(QFontMetrics(l->font()).elidedText(subtitles[i]->name, Qt::ElideMiddle, W - 52));
            l->setToolTip(subtitles[i]->name);
            m_buttons << b;
        }
        setListWidget(doc);
        return;
    }
    auto *doc = new QWidget;
    doc->resize(W, H);
    auto *l = whiteLabel(doc, text("QV_Subtitle_Remind_Null"), 12, Qt::AlignCenter);
    l->setObjectName(QStringLiteral("subtitleRemindNull"));
    l->setWordWrap(true);
    // The message sits 20 pixels above the middle: with H = 180 its top is 180 - 95 - 30 = 55 and
    // its centre 70, against 90.
    l->setGeometry(0, H - ((H - 30) / 2 + 20) - 30, W, 30);
    setListWidget(doc);
}

// At most one box is checked. A click on the checked one clears it and takes the cue off the
// picture; a click on another moves the check there. Without a video widget, or with a tag outside
// the list, nothing changes.
void ZRSubtitleBar::selectedSubtitle(int tag) {
    QWidget *video = m_displayMovieView ? m_displayMovieView() : nullptr;
    if (!video || tag < 0 || tag >= m_buttons.size()) return;
    if (tag == m_selected) {
        setCheckImage(m_buttons[tag], QStringLiteral("checkbox_normal"));
        m_selected = -1;
    } else {
        if (m_selected >= 0 && m_selected < m_buttons.size())
            setCheckImage(m_buttons[int(m_selected)], QStringLiteral("checkbox_normal"));
        setCheckImage(m_buttons[tag], QStringLiteral("checkbox_s_checked_normal"));
        m_selected = tag;
    }
    m_timePoint = 0;
    // Raised when a box is cleared as well, so a parse under way can't bring the cues back.
    const uint64_t choice = ++m_choice;
    m_info.reset();
    if (m_selected < 0) {
        m_subTitleView->setParent(nullptr);
        m_subTitleView->hide();
        return;
    }
    // Parsed on the work pool; applied only if this is still the choice.
    const ZRSubtitleModelPtr model = m_subtitles.value(int(m_selected));
    // The text and type are copied here on the main thread, so the worker touches neither the
    // panel nor the model.
    const QString str = model ? model->subtitleStr : QString();
    const uint64_t type = model ? model->type : 0;
    QPointer<ZRSubtitleBar> self(this);
    plat::WorkPool::global().async([self, str, type, choice] {
        auto parsed =
            std::make_shared<const QVSubtitleParseResult>(QVSubtitleParser::parseWithString(str, type));
        plat::MainQueue::post([self, parsed, choice] {
            // The panel may be gone or another file chosen by now. Both are checked on the main
            // thread, where the panel lives.
            if (!self || self->m_choice != choice) return;
            self->m_info = parsed;
        });
    });
    // Changing from one file to another leaves the label where it is. When it is attached anew,
    // setParent() hides it, so it must be shown again, and raised above the video's other
    // children.
    if (!m_subTitleView->parentWidget()) {
        m_subTitleView->setParent(video);
        m_subTitleView->show();
        m_subTitleView->raise();
    }
}

void ZRSubtitleBar::setSubTitleLocationIndex(int64_t index) {
    if (index == 0) {
        setCheckImage(m_checkUpBtn, QStringLiteral("checkbox_s_checked_normal"));
        setCheckImage(m_checkBottomBtn, QStringLiteral("checkbox_normal"));
    } else if (index == 1) {
        setCheckImage(m_checkUpBtn, QStringLiteral("checkbox_normal"));
        setCheckImage(m_checkBottomBtn, QStringLiteral("checkbox_s_checked_normal"));
    }
    // Only stored: the cue moves at the next layoutCue(). An index other than 0 or 1 leaves the
    // boxes as they are, and layoutCue() treats it as the bottom.
    m_location = index;
}

void ZRSubtitleBar::fontSliderChange() {
    m_currentFont = m_fontSlider->value();
    QFont f = m_subTitleView->font();
    f.setPixelSize(int(m_currentFont));
    m_subTitleView->setFont(f);
}

// Does nothing until a parse result is there. The index found is kept in m_timePoint and handed to
// the next lookup. When no cue matches, the text is set empty, which clears the previous cue and
// gives the label a height of 0.
void ZRSubtitleBar::playTimeChangeWithTime(int64_t seconds) {
    QWidget *video = m_displayMovieView ? m_displayMovieView() : nullptr;
    if (!m_switch->isChecked() || !m_info || !video) return;
    const qsizetype i = m_info->indexForTime(float(seconds), m_timePoint);
    QString cue;
    if (i >= 0) {
        m_timePoint = i;
        const auto info = m_info->subtitlesDict.value(m_info->beginTimeArray[i]);
        if (info) cue = info->subtitle;
    }
    // The cue's own last line break would leave an empty line under the text.
    while (cue.endsWith(QLatin1Char('\n')) || cue.endsWith(QLatin1Char('\r'))) cue.chop(1);
    m_subTitleView->setText(cue);
    layoutCue();
}

void ZRSubtitleBar::layoutCue() {
    QWidget *video = m_displayMovieView ? m_displayMovieView() : nullptr;
    // The label is placed in the video's coordinates, so it must be a child of the video widget in
    // use now.
    if (!video || m_subTitleView->parentWidget() != video) return;
    const int h = std::min(m_subTitleView->heightForWidth(video->width()), 1000);
    // Top: at the picture's top edge; bottom: at its bottom edge (Qt's y axis points down); either way
    // clear of the bars over the picture, and inside the picture while the cue fits it.
    const QMargins covered = m_covered ? m_covered() : QMargins();
    // The margins are held within the picture's height, whatever the callback returns.
    const int top = std::clamp(covered.top(), 0, video->height());
    const int bottom = std::clamp(covered.bottom(), 0, video->height());
    // In a picture 400 high with a cue of 60 and bars of 40 and 50, the top place is y = 40 and
    // the bottom place 400 - 50 - 60 = 290. In a picture only 80 high the top place gives way to
    // 20, so that the cue still fits.
    const int y = m_location == 0 ? std::min(top, std::max(0, video->height() - h))
                                  : std::max(0, video->height() - bottom - h);
    m_subTitleView->setGeometry(0, y, video->width(), h);
}

void ZRSubtitleBar::showWithAnimation(bool animate) {
    // m_isHidden holds the state asked for, not the one on screen. It is set even while a slide
    // runs, and that slide's end acts on it.
    m_isHidden = false;
    if (!animate || !appkit::Animations::enabled()) {
        setVisible(true);
        return;
    }
    slide(true);
}

void ZRSubtitleBar::hiddenWithAnimation(bool animate) {
    m_isHidden = true;
    if (!animate || !appkit::Animations::enabled()) {
        // During a slide the hiding is left to its finished handler, which also puts the panel
        // back in place.
        if (!m_isAnimation) setVisible(false);
        return;
    }
    slide(false);
}

// Slides the panel by its own width: at x = 1000 and 260 wide, it comes in from 1260 or leaves
// towards it. A call during a running slide is ignored, so the start position is never taken from
// a panel in motion.
void ZRSubtitleBar::slide(bool in) {
    if (m_isAnimation) return;
    m_isAnimation = true;
    setVisible(true);
    raise();
    auto *a = new QPropertyAnimation(this, "pos", this);
    a->setDuration(250);
    const QPoint here = pos();
    a->setStartValue(in ? here + QPoint(width(), 0) : here);
    a->setEndValue(in ? here : here + QPoint(width(), 0));
    a->setEasingCurve(in ? QEasingCurve::InQuad : QEasingCurve::InOutQuad);
    connect(a, &QPropertyAnimation::finished, this, [this, here] {
        m_isAnimation = false;
        // Back to the resting place even after sliding out, because the next slide takes the
        // current position as its goal. A panel asked for again during a slide out thus ends up
        // visible and in place.
        move(here);
        if (m_isHidden) setVisible(false);
    });
    m_animation = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}
