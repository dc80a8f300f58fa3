// The application's one style: Qt's Fusion with our colours (QVColors), and the little the palette cannot
// say. A push button that is its form's default is drawn in the accent colour with a white title (the
// button Return presses is recognisable at a glance); a disabled one falls back to Fusion's disabled look.
// Keyboard focus is drawn as a frame in the focus colour around the focused control, after the user has
// moved focus with the keyboard in that window (as Fusion does for its own controls).
#pragma once

#include <QProxyStyle>

class QPainter;
class QRectF;
class QWidget;

namespace appkit {

class AppStyle : public QProxyStyle {
    Q_OBJECT
  public:
    AppStyle();
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

// Sets the style on the application (once) and the palette's disabled colours; the program, the gallery and
// the widget tests call it, so that all of them draw the same.
void installAppStyle();

// A widget that draws its own row focus (a table) sets this property; the style then draws no per-cell
// focus frame in it.
inline constexpr char kDrawsOwnFocusProperty[] = "qvDrawsOwnFocus";

// True when `w` has the focus and the focus was last moved by the keyboard in its window: the moment a
// control that paints itself draws its focus frame.
bool showsKeyboardFocus(const QWidget *w);
// The focus frame of a control that paints itself: two pixels in the focus colour, inside `rect`.
void drawFocusFrame(QPainter &p, const QRectF &rect, double radius);

}  // namespace appkit
