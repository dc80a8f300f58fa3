// The movie player's subtitle panel: an on/off switch, the subtitle files offered for the movie (one check
// box each), the cue text size, and the cue's place (top or bottom of the picture). It owns the label that
// shows the current cue over the video and finds the cue for each playing second. The chosen file is
// parsed off the main thread; the result is applied unless the choice changed meanwhile.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>
#include <functional>

#include "players/logic/QVSubtitleParser.h"
#include "players/logic/ZRMediaViewers.h"

class QVCircularIndicator;
class QPropertyAnimation;

// An on/off switch drawn as a rounded track with a round knob.
class ZRSwitch final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ZRSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 22}; }

  protected:
    void paintEvent(QPaintEvent *) override;
};

// A button that is only its picture (the check boxes of the panel).
class ZRImageButton final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ZRImageButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {18, 18}; }

  protected:
    void paintEvent(QPaintEvent *) override;
};

// The cue over the picture: white text with a dark outline, so that it reads on any frame, centred and
// wrapped at the label's width. Its height for a width holds every line with its outline: nothing is cut.
class ZRSubtitleCueLabel final : public QLabel {
    Q_OBJECT
  public:
    static constexpr int kOutline = 3;  // the outline's reach around each glyph, kept inside the label

    explicit ZRSubtitleCueLabel(QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the glyphs and their outline are drawn, in the label's coordinates.
    QRect inkRect() const;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    struct Line {
        QString text;
        QRectF rect;  // the line's box, its baseline at rect.top() + ascent
    };
    QList<Line> layoutLines(int width) const;
};

class ZRSubtitleBar final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 360;

    explicit ZRSubtitleBar(QWidget *parent = nullptr);

    void setSubtitleDelegate(ZRMoviePlayerDelegate *delegate) { m_subtitleDelegate = delegate; }
    void setMovieModel(const ZRFileModelPtr &model) { m_movieModel = model; }
    void setDisplayMovieView(std::function<QWidget *()> fn) { m_displayMovieView = std::move(fn); }
    // How far the player's bars reach into the video view (top: the title strip; bottom: the control bar
    // while it shows): the cue stands clear of them.
    void setCovered(std::function<QMargins()> fn) { m_covered = std::move(fn); }
    // Places the cue shown now again (the bars came or went, the picture was resized).
    void layoutCue();

    bool isHidden_() const { return m_isHidden; }
    void showWithAnimation(bool animate);
    void hiddenWithAnimation(bool animate);
    void closeSwitchBtn();
    void resetTimePoint() { m_timePoint = 0; }
    void playTimeChangeWithTime(int64_t seconds);

    // Actions.
    void changeSwitch();
    void selectedSubtitle(int tag);
    void checkScreenUp() { setSubTitleLocationIndex(0); }
    void checkScreenBottom() { setSubTitleLocationIndex(1); }
    void setSubTitleLocationIndex(int64_t index);
    void fontSliderChange();

    // State, for the player and tests.
    ZRSwitch *switchBtn() const { return m_switch; }
    QSlider *fontSlider() const { return m_fontSlider; }
    QList<QAbstractButton *> sutitleBtns() const { return m_buttons; }
    QList<ZRSubtitleModelPtr> mySubtitles() const { return m_subtitles; }
    int64_t selectedSubtitleIndex() const { return m_selected; }
    bool isLoadingSubTitle() const { return m_loading; }
    bool isAnimation() const { return m_isAnimation; }
    bool hasParseResult() const { return bool(m_info); }
    int64_t subTitleLocationIndex() const { return m_location; }
    int64_t timePoint() const { return m_timePoint; }
    double currentFont() const { return m_currentFont; }
    QLabel *subTitleView() const { return m_subTitleView; }
    QString listMessage() const;  // the text shown instead of a list, empty with a list
    QString checkImageName(QAbstractButton *button) const;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    void completion(bool success, const QList<ZRSubtitleModelPtr> &subtitles);
    void showIndicator(bool on);
    void setListWidget(QWidget *content);
    void setCheckImage(QAbstractButton *button, const QString &name);
    void slide(bool in);

    ZRMoviePlayerDelegate *m_subtitleDelegate = nullptr;
    ZRFileModelPtr m_movieModel;
    std::function<QWidget *()> m_displayMovieView;
    std::function<QMargins()> m_covered;
    bool m_isHidden = true;
    bool m_isAnimation = false;
    bool m_loading = false;
    QList<ZRSubtitleModelPtr> m_subtitles;
    QList<QAbstractButton *> m_buttons;
    int64_t m_selected = -1;
    uint64_t m_choice = 0;  // bumped at every choice: a parse of an older choice is dropped
    QVSubtitleParseResultPtr m_info;
    int64_t m_location = 0;
    double m_currentFont = 25;
    int64_t m_timePoint = 0;
    uint64_t m_request = 0;  // bumped at every switch change: a late answer to an older request is dropped

    ZRSwitch *m_switch;
    QScrollArea *m_scroll;
    QSlider *m_fontSlider;
    QAbstractButton *m_checkUpBtn;
    QAbstractButton *m_checkBottomBtn;
    QLabel *m_subtitleLab, *m_subtitleFontLab, *m_subtitlePositionLab, *m_screenUpLab, *m_screenBottomLab;
    QPointer<QVCircularIndicator> m_indicator;
    ZRSubtitleCueLabel *m_subTitleView;
    QPointer<QPropertyAnimation> m_animation;
};
