// The custom controls: busy ring, buttons, password box, image button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

#include "appkit/QVColors.h"
#include "platform/Scheduler.h"
#include "views/QVButton.h"
#include "views/QVCircularIndicator.h"
#include "views/ZRActiveSecureTextField.h"
#include "views/ZRClickedImageView.h"

namespace {

// Matches the accent blue (57, 148, 239) with a tolerance of 2 per channel, so rounding in the
// painter does not fail a test: (58, 147, 240) passes. Alpha must exceed 200, which rules out the
// half-covered pixels at an antialiased edge.
bool isAccent(QRgb px) {
    const QColor c = QColor::fromRgba(px);
    return c.alpha() > 200 && std::abs(c.red() - 57) <= 2 && std::abs(c.green() - 148) <= 2 &&
           std::abs(c.blue() - 239) <= 2;
}

TEST(QVCircularIndicator, StartIsIdempotentAndTurnsByFourHundredthsPerFrame) {
    // Declared before the ring so that it is destroyed after it. The ring is never handed this
    // clock, yet advancing the clock is what turns it.
    plat::FakeScheduler clock;
    QVCircularIndicator ring;
    ring.startAnimation();
    EXPECT_NEAR(ring.deltaAngle(), 0.04, 1e-6);  // fired once at once
    ring.startAnimation();                       // keeps the one timer, no extra step
    EXPECT_NEAR(ring.deltaAngle(), 0.04, 1e-6);
    EXPECT_EQ(clock.pending(), 1);
    clock.advance(33);
    EXPECT_NEAR(ring.deltaAngle(), 0.08, 1e-6);
    // Three more frames of 33 at 0.04 each: 0.08 + 0.12 = 0.20.
    clock.advance(33 * 3);
    EXPECT_NEAR(ring.deltaAngle(), 0.20, 1e-6);
    ring.stopAnimation();
    // A timer still running would add some thirty frames here, so an unchanged angle proves that
    // stopping ended it.
    clock.advance(1000);
    EXPECT_NEAR(ring.deltaAngle(), 0.20, 1e-6);  // stopping does not reset
    EXPECT_FALSE(ring.isAnimating());
}

TEST(QVCircularIndicator, WrapsToZeroPastOneTurn) {
    plat::FakeScheduler clock;
    QVCircularIndicator ring;
    // 0.99 + 0.04 = 1.03 is past one turn, and the angle restarts at exactly 0 instead of keeping
    // the 0.03 left over.
    ring.setDeltaAngle(0.99);
    ring.updateIndeterminate();
    EXPECT_EQ(ring.deltaAngle(), 0.0);
    ring.setDeltaAngle(0.96);
    ring.updateIndeterminate();  // 1.0 in single precision steps is not above 1 yet
    // A lower bound instead of equality with 1.0, because the single precision sum may miss it by
    // a hair; a wrap would have given 0.
    EXPECT_GT(ring.deltaAngle(), 0.99);
}

TEST(QVCircularIndicator, InAFortyByTwentyViewTheRingSitsAtXTen) {
    QVCircularIndicator ring;
    ring.resize(40, 20);
    // The square's side is the shorter dimension, 20, and it is centred along the longer one: (40
    // - 20) / 2 = 10.
    EXPECT_EQ(QVCircularIndicator::ringSquare(QSizeF(40, 20)), QRectF(10, 0, 20, 20));
    // grab() paints the widget without showing it, and the conversion gives plain, not
    // premultiplied, colour values for the pixel checks.
    const QImage img = ring.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Left and right of the square: nothing. On the ring's left and right sides (covered by the 80 % arc
    // at angle 0): blue. The hole in the middle: nothing.
    EXPECT_EQ(qAlpha(img.pixel(8, 10)), 0);
    EXPECT_EQ(qAlpha(img.pixel(32, 10)), 0);
    // The square covers columns 10 to 29, so columns 12 and 27 mirror each other, both two pixels
    // in from its sides.
    EXPECT_TRUE(isAccent(img.pixel(12, 10)));
    EXPECT_TRUE(isAccent(img.pixel(27, 10)));
    EXPECT_EQ(qAlpha(img.pixel(20, 10)), 0);
    // The gap: from the top going counter-clockwise, the upper-left eighth stays empty.
    EXPECT_EQ(qAlpha(img.pixel(15, 3)), 0);
    // Roughly as far from the centre as the empty pixel before, but right of the top, so that one
    // is empty because of the gap and not because the ring misses that radius.
    EXPECT_TRUE(isAccent(img.pixel(25, 3)));
}

TEST(QVButton, TitleOfFortyBySixteenMeasuresSixtySixByTwenty) {
    QVButton b;
    // The default padding of 13 left and right and 2 above and below is added to the title: 40 +
    // 26 = 66 and 16 + 4 = 20. The next check takes the same padding off again.
    EXPECT_EQ(b.cell().cellSizeForBounds(QSizeF(40, 16)), QSizeF(66, 20));
    EXPECT_EQ(b.cell().titleRectForBounds(QRectF(0, 0, 66, 20)), QRectF(13, 2, 40, 16));
    b.setText("Help");
    // The expected size is measured with the button's own font, so the test holds whichever font
    // the machine supplies. Fractions round up before the padding is added, so the title is not
    // cut.
    const QFontMetricsF fm(b.font());
    EXPECT_EQ(b.sizeHint(), QSize(static_cast<int>(std::ceil(fm.horizontalAdvance("Help"))) + 26,
                                  static_cast<int>(std::ceil(fm.height())) + 4));
}

TEST(QVButton, DefaultLookInCodeAndABareCellFromAForm) {
    QVButton code;
    EXPECT_EQ(code.cornerRadius(), 4);
    EXPECT_EQ(code.backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.3));
    EXPECT_EQ(code.textColor(), QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.9f));
    EXPECT_EQ(code.highlightTextColor(), QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.5f));
    EXPECT_EQ(code.padding(), QMarginsF(13, 2, 13, 2));
    EXPECT_EQ(code.font().pixelSize(), 13);
    EXPECT_TRUE(code.subpixelAntialiasing());

    // The one colour given to this constructor serves both highlight colours, the fill's and the
    // title's.
    QVButton red(QColor(255, 0, 0), nullptr);
    EXPECT_EQ(red.highlightColor(), QColor(255, 0, 0));
    EXPECT_EQ(red.highlightTextColor(), QColor(255, 0, 0));

    // The FromNib tag selects the constructor that leaves the cell without the defaults checked
    // above: invalid text colour, no radius and no padding.
    QVButton nib(QVButton::FromNib{}, nullptr);
    EXPECT_FALSE(nib.textColor().isValid());
    EXPECT_EQ(nib.cornerRadius(), 0);
    EXPECT_EQ(nib.padding(), QMarginsF());
    // No text colour: no title at rest, so the grab stays empty.
    nib.setText("Hidden title");
    nib.resize(120, 30);
    const QImage img = nib.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The grab may contain the plain window background, so a pixel counts as ink only if it is
    // neither transparent nor of that colour.
    bool anyInk = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0 &&
                img.pixel(x, y) != nib.palette().color(QPalette::Window).rgba())
                anyInk = true;
    EXPECT_FALSE(anyInk);
}

TEST(QVButton, BackgroundColourSetsTheCellAndItsOwnBackground) {
    QVButton b;
    // One setter has to reach two values in the cell, and both are read back so that they cannot
    // drift apart.
    b.setBackgroundColor(QColor(1, 2, 3));
    EXPECT_EQ(b.cell().background(), QColor(1, 2, 3));
    EXPECT_EQ(b.cell().backgroundColor(), QColor(1, 2, 3));
    // Replaces the fill set above. Only the alpha is compared, since a fully transparent colour
    // paints nothing whatever its other channels hold.
    b.setShowHelpButtonCss();
    EXPECT_EQ(b.backgroundColor().alpha(), 0);
    EXPECT_EQ(b.highlightColor().alpha(), 0);
    EXPECT_EQ(b.textColor(), QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f));
}

TEST(QVBlueButton, BlueFillOverEverything) {
    QVBlueButton b;
    b.setText("Connect");
    b.resize(120, 30);
    const QImage img = b.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Both pixels lie one step inside opposite corners of the 120 by 30 button, away from the
    // title, so the fill must reach the edges.
    EXPECT_TRUE(isAccent(img.pixel(1, 1)));
    EXPECT_TRUE(isAccent(img.pixel(118, 28)));
}

TEST(ThemedButtons, DisabledTakesThePalettesDisabledColoursAndKeyboardFocusIsFramed) {
    QWidget window;
    window.resize(300, 120);
    auto *link = new QVButton(&window);  // the help look of the login panels' links
    link->setShowHelpButtonCss();
    link->setText(QStringLiteral("Sign in with password"));
    link->setGeometry(10, 10, 200, 30);
    auto *blue = new QVBlueButton(&window);
    blue->setText(QStringLiteral("Sign in"));
    blue->setGeometry(10, 60, 200, 30);
    window.show();
    window.activateWindow();
    // Keyboard focus works only in an active window, so the test stops here if the window does not
    // become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Collects each distinct colour of a grab, so a check need not know where a frame or glyph
    // lands. RGB32 forces full alpha, which makes the values comparable with QColor::rgb().
    const auto colours = [](QWidget *w) {
        QSet<QRgb> out;
        const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) out.insert(img.pixel(x, y));
        return out;
    };
    const QRgb focus = QVColors::focusFrame().rgb();
    // At rest, enabled: no focus frame; the blue one in the accent colour.
    EXPECT_FALSE(colours(link).contains(focus));
    EXPECT_TRUE(isAccent(blue->grab().toImage().pixel(4, 4)));
    // Disabled: the disabled button colour fills the blue one, the link's title greys.
    blue->setEnabled(false);
    link->setEnabled(false);
    EXPECT_EQ(QColor(blue->grab().toImage().pixel(4, 4)),
              blue->palette().color(QPalette::Disabled, QPalette::Button));
    const QColor disabledText = link->palette().color(QPalette::Disabled, QPalette::ButtonText);
    EXPECT_TRUE(colours(link).contains(disabledText.rgb()));
    // A button of the grey look keeps its outline while disabled (its fill is the window's colour), the
    // help look gets none.
    QVButton bezel(&window);
    // The bezel has a parent but lives on the stack: declared after the window, it is destroyed
    // first and leaves the window's children, so it is not deleted twice. It was added after
    // window.show() and stays hidden, which grab() does not mind.
    bezel.setText(QStringLiteral("Default"));
    bezel.setGeometry(220, 10, 70, 30);
    bezel.setEnabled(false);
    const QRgb outline = bezel.palette().color(QPalette::Disabled, QPalette::Mid).rgb();
    // Column 35 is the middle of the 70 wide top edge, clear of any rounded corner; the link is
    // read at its own middle, 100 of 200.
    EXPECT_EQ(bezel.grab().toImage().pixel(35, 0), outline);
    EXPECT_NE(link->grab().toImage().pixel(100, 0), outline);
    // A disabled widget cannot take the focus, so both are enabled again before the focus checks.
    // The bezel stays disabled and is skipped by Tab.
    blue->setEnabled(true);
    link->setEnabled(true);
    // Focus given by the keyboard: the frame is drawn; by a click alone: not.
    link->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(colours(link).contains(focus));
    QTest::keyClick(&window, Qt::Key_Tab);  // a Tab moves the focus (to the blue button)
    // Sent to whichever widget holds the focus after the Tab, so the focus comes back to the link
    // with a keyboard reason.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_TRUE(link->hasFocus());
    EXPECT_TRUE(colours(link).contains(focus));
    blue->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(colours(blue).contains(focus));
    EXPECT_FALSE(colours(link).contains(focus));
}

// Logs the callbacks in order as short strings, with the text at that moment for a change. The
// optional onEnter hook runs inside the enter callback, letting a test look at or destroy the box
// halfway through enterAction().
struct RecordingDelegate : ZRActiveSecureTextFieldDelegate {
    QStringList events;
    std::function<void(ZRActiveSecureTextField *)> onEnter;
    void activeSecureTextFieldBegainEidt(ZRActiveSecureTextField *) override { events << "begin"; }
    void activeSecureTextFieldDidChange(ZRActiveSecureTextField *f) override {
        events << "change:" + f->inputStr();
    }
    void activeSecureTextFieldDidEnter(ZRActiveSecureTextField *f) override {
        events << "enter";
        if (onEnter) onEnter(f);
    }
};

// Shows a window with one 200 by 30 box and a recording delegate. The box is a child of the
// window, which deletes it. Type 0 gives the password box with its eye button, type 1 the single
// plain field.
struct BoxFixture {
    QWidget window;
    ZRActiveSecureTextField *box;
    RecordingDelegate delegate;
    explicit BoxFixture(int32_t type) {
        window.resize(300, 100);
        box = new ZRActiveSecureTextField(QRect(10, 10, 200, 30), type, &window);
        box->setActiveSecureDelegate(&delegate);
        window.show();
        window.activateWindow();
        // Makes the window active at once, so that focus changes take effect without waiting for
        // the window system.
        QApplication::setActiveWindow(&window);
    }
};

TEST(ZRActiveSecureTextField, PasswordBoxLayout) {
    BoxFixture f(0);
    EXPECT_TRUE(f.box->isSecureInput());
    EXPECT_TRUE(f.box->textField()->isHidden());
    ASSERT_NE(f.box->secureTextField(), nullptr);
    // 200 - 4 - 30 = 166 serves twice: as the width of the field and as the left edge of the 30 by
    // 30 button.
    EXPECT_EQ(f.box->secureTextField()->geometry(), QRect(4, 6, 200 - 4 - 30, 17));
    EXPECT_EQ(f.box->changeInputTypeBtn()->geometry(), QRect(200 - 4 - 30, 0, 30, 30));
    // The image name follows the state: this one while the input is hidden, "mingwendisc" once it
    // is readable.
    EXPECT_EQ(f.box->changeInputTypeBtn()->imageName(), "miwendisc");
    EXPECT_FALSE(f.box->changeInputTypeBtn()->image().isNull());
    EXPECT_EQ(f.box->placeholderStr(), f.box->secureTextField()->placeholderText());
    EXPECT_EQ(f.box->secureTextField()->echoMode(), QLineEdit::Password);
}

TEST(ZRActiveSecureTextField, PlainTypeHasOneFieldSpanningTheWidth) {
    BoxFixture f(1);
    EXPECT_EQ(f.box->secureTextField(), nullptr);
    EXPECT_EQ(f.box->changeInputTypeBtn(), nullptr);
    // With no button to make room for, only the left inset of 4 comes off: 200 - 4 = 196.
    EXPECT_EQ(f.box->textField()->geometry(), QRect(4, 6, 196, 17));
    EXPECT_TRUE(f.box->placeholderStr().isNull());
    QTest::keyClicks(f.box->textField(), "ab");
    EXPECT_EQ(f.box->inputStr(), "ab");
    f.box->changeInputAction();  // nothing to switch
    // The flag keeps its initial value even for the plain type, since the switch does nothing
    // without a second field.
    EXPECT_TRUE(f.box->isSecureInput());
}

TEST(ZRActiveSecureTextField, TextSurvivesEyeToggles) {
    BoxFixture f(0);
    QTest::keyClicks(f.box->secureTextField(), "abc");
    EXPECT_EQ(f.box->inputStr(), "abc");
    // Switching copies "abc" into the readable field and moves the focus there, so the "d" typed
    // next is appended; switching back carries "abcd" to the hidden field.
    QTest::mouseClick(f.box->changeInputTypeBtn(), Qt::LeftButton);
    EXPECT_FALSE(f.box->isSecureInput());
    EXPECT_EQ(f.box->changeInputTypeBtn()->imageName(), "mingwendisc");
    EXPECT_FALSE(f.box->textField()->isHidden());
    EXPECT_TRUE(f.box->secureTextField()->isHidden());
    EXPECT_TRUE(f.box->textField()->hasFocus());
    QTest::keyClicks(f.box->textField(), "d");
    f.box->changeInputAction();
    EXPECT_TRUE(f.box->isSecureInput());
    EXPECT_EQ(f.box->inputStr(), "abcd");
    EXPECT_EQ(f.box->textField()->text(), "abcd");
    EXPECT_EQ(f.box->secureTextField()->text(), "abcd");
    EXPECT_TRUE(f.box->secureTextField()->hasFocus());
    EXPECT_EQ(f.delegate.events.first(), "begin");
    EXPECT_EQ(f.delegate.events.last(), "change:abcd");
}

TEST(ZRActiveSecureTextField, FocusedFrameIsThreePointsBlueAndRestsGrey) {
    BoxFixture f(0);
    auto *other = new QLineEdit(&f.window);
    other->setGeometry(10, 60, 100, 20);
    other->show();
    // Parks the focus outside the box so that the resting frame is measured first. Each
    // processEvents() lets work queued by a focus change finish before the values are read.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(f.box->borderWidth(), 1);
    f.box->secureTextField()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(f.box->borderWidth(), 3);
    EXPECT_EQ(f.box->borderColor(), QColor(46, 126, 253));
    const QImage focused = f.box->grab().toImage();
    // Row 1 lies inside a frame three pixels wide but outside one a single pixel wide, so the
    // drawn width is checked along with the colour.
    EXPECT_EQ(QColor(focused.pixel(100, 1)), QColor(46, 126, 253));
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(f.box->borderWidth(), 1);  // editing ended, even with an empty input
    EXPECT_EQ(f.box->borderColor(), QColor(200, 200, 200));
    const QImage resting = f.box->grab().toImage();
    // Row 2 belonged to the focused frame, so white here shows that the painted frame has shrunk
    // as well.
    EXPECT_EQ(QColor(resting.pixel(100, 2)), QColor(Qt::white));
}

TEST(ZRActiveSecureTextField, EnterIsReportedBeforeTheFocusReturns) {
    BoxFixture f(0);
    auto *other = new QLineEdit(&f.window);
    other->show();
    other->setFocus();
    // Starts as true so that the test also fails if the callback never runs.
    bool focusedDuringEnter = true;
    f.delegate.onEnter = [&](ZRActiveSecureTextField *box) {
        focusedDuringEnter = box->secureTextField()->hasFocus();
    };
    f.box->enterAction();
    EXPECT_FALSE(focusedDuringEnter);
    EXPECT_TRUE(f.box->secureTextField()->hasFocus());
    // Handing the focus back adds neither a "begin" nor a "change" to the log.
    EXPECT_EQ(f.delegate.events, QStringList{"enter"});
}

TEST(ZRActiveSecureTextField, ADelegateClosingTheDialogOnEnterEndsTheSequence) {
    // Held by a unique_ptr so that the delegate can destroy the window, and the box with it, while
    // enterAction() is still running. The raw box pointer dangles after that and is not used
    // again.
    auto window = std::make_unique<QWidget>();
    auto *box = new ZRActiveSecureTextField(QRect(0, 0, 200, 30), 0, window.get());
    RecordingDelegate d;
    d.onEnter = [&](ZRActiveSecureTextField *) { window.reset(); };
    box->setActiveSecureDelegate(&d);
    box->enterAction();  // must not touch the destroyed box
    // Confirms that the callback really ran and closed the window.
    EXPECT_EQ(window, nullptr);
}

TEST(ZRActiveSecureTextField, PlaceholderAndEmptying) {
    BoxFixture f(0);
    f.box->setPlaceholderStr("Code");
    EXPECT_EQ(f.box->textField()->placeholderText(), "Code");
    EXPECT_EQ(f.box->secureTextField()->placeholderText(), "Code");
    // Clearing the text and setting the same one again must bring it back.
    f.box->setPlaceholderStr(QString());
    f.box->setPlaceholderStr("Code");
    EXPECT_EQ(f.box->placeholderStr(), "Code");
    // Switches to the readable field, so the emptying is tried with that one in use. Switching
    // back afterwards must not revive "xyz" from the other field.
    f.box->changeInputAction();
    QTest::keyClicks(f.box->textField(), "xyz");
    f.box->emptyInputValue();
    EXPECT_TRUE(f.box->inputStr().isEmpty());
    EXPECT_TRUE(f.box->textField()->text().isEmpty());
    f.box->changeInputAction();
    EXPECT_TRUE(f.box->secureTextField()->text().isEmpty());
}

TEST(ZRActiveSecureTextField, ClosingTheWindowClearsThePassword) {
    BoxFixture f(0);
    QTest::keyClicks(f.box->secureTextField(), "secret");
    // Only the window is closed, not the box itself, which must notice it. Closing leaves the
    // widgets alive here, so both can still be read.
    f.window.close();
    EXPECT_TRUE(f.box->inputStr().isEmpty());
    EXPECT_TRUE(f.box->secureTextField()->text().isEmpty());
}

TEST(ZRClickedImageView, PressSendsTheActionWithItselfOnlyWhenSet) {
    ZRClickedImageView v;
    v.resize(20, 20);
    QSignalSpy spy(&v, &ZRClickedImageView::clicked);
    // Without an action even the clicked signal stays silent. The press alone triggers, as no
    // release is ever sent.
    QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(spy.count(), 0);
    ZRClickedImageView *sender = nullptr;
    v.setAction([&](ZRClickedImageView *s) { sender = s; });
    QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(sender, &v);
    // Counts both presses: none from the first, one from the second.
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
