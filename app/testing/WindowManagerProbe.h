// The window tests under a real window manager (openbox on an Xvfb of their own,
// app/testing/under-openbox.sh): what X11 tells the window manager about a window (WM_TRANSIENT_FOR), the
// stacking it keeps (the root window's _NET_CLIENT_LIST_STACKING), clicks made through the X server as a
// user's are, and a picture of the whole screen.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "test_util.h"

namespace apptest {

// What xprop prints after the '#' (or `after`) of one property ("window id # 0x1, 0x2", "= 1, 1, 20, 1"),
// empty when it is not set.
inline QString xpropValue(const QStringList &args, QLatin1Char after = QLatin1Char('#')) {
    QProcess p;
    p.start(QStringLiteral("xprop"), args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return {};
    const QString line = QString::fromLatin1(p.readAllStandardOutput());
    const qsizetype mark = line.indexOf(after);
    return mark < 0 ? QString() : line.mid(mark + 1).trimmed();
}

inline QList<WId> windowIds(const QString &value) {
    QList<WId> out;
    for (const QString &id : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out << WId(id.trimmed().toULongLong(nullptr, 16));
    return out;
}

// Why the window tests cannot run here; empty under X11 with a window manager.
inline QString noWindowManager() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("not on X11 (the window tests run through app/testing/under-openbox.sh)");
    if (xpropValue({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}).isEmpty())
        return QStringLiteral("no window manager (or no xprop)");
    return {};
}

// The windows the window manager manages, bottom to top.
inline QList<WId> managedStacking() {
    return windowIds(xpropValue({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}));
}

// The window `w` is transient for, as X11 tells the window manager (0 when none).
inline WId transientFor(const QWidget *w) {
    const QList<WId> ids = windowIds(
        xpropValue({QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("WM_TRANSIENT_FOR")}));
    return ids.isEmpty() ? 0 : ids.first();
}

// Where a window is on the screen as the X server has it, with the window manager's frame around it when
// `frame` (its _NET_FRAME_EXTENTS: left, right, top, bottom); Qt learns where the window manager put a
// window only later.
inline QRect screenRect(const QWidget *w, bool frame) {
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w->winId())});
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return {};
    int x = 0, y = 0, width = 0, height = 0;
    for (const QString &line : QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (key == QLatin1String("Absolute upper-left X")) x = value;
        if (key == QLatin1String("Absolute upper-left Y")) y = value;
        if (key == QLatin1String("Width")) width = value;
        if (key == QLatin1String("Height")) height = value;
    }
    const QRect client(x, y, width, height);
    if (!frame) return client;
    const QStringList extents =
        xpropValue({QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_FRAME_EXTENTS")},
                   QLatin1Char('='))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (extents.size() != 4) return client;
    return client.adjusted(-extents[0].trimmed().toInt(), -extents[2].trimmed().toInt(),
                           extents[1].trimmed().toInt(), extents[3].trimmed().toInt());
}

inline bool isManaged(const QWidget *w) {
    return managedStacking().contains(w->winId());
}

// `upper` is stacked over `lower`, both managed.
inline bool stackedOver(const QWidget *upper, const QWidget *lower) {
    const QList<WId> s = managedStacking();
    const qsizetype u = s.indexOf(upper->winId()), l = s.indexOf(lower->winId());
    return u >= 0 && l >= 0 && u > l;
}

// A left click at a point of the screen through the X server (xdotool), as a user's reaches the window
// manager first; returns once the window manager has acted on it (focus, raise). A window that a modal
// question blocks may never be handed the press, so the wait is on the window manager itself: xdotool ends
// after a round trip, so the server has taken the click, and the window manager handles its events in order,
// so once it has taken on a window mapped after the click (a marker of one pixel, listed among its clients),
// it has done with the click.
inline bool serverClick(QPoint global) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                   QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("getmouselocation")});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0) return false;
    QWidget marker(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    marker.setAttribute(Qt::WA_ShowWithoutActivating);
    marker.setGeometry(0, 0, 1, 1);
    marker.show();
    const bool done = fwtest::spinUntil([&] { return managedStacking().contains(marker.winId()); });
    marker.hide();
    return done;
}

// The whole screen, window manager's frames included, as <QV_WINDOW_SHOTS>/<name>.png (nothing without it).
inline void saveScreenPicture(const QString &name) {
    const QString dir = qEnvironmentVariable("QV_WINDOW_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    if (QScreen *s = QGuiApplication::primaryScreen())
        s->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Presses the window system hands to the widgets of one window: none reach a window that a modal question
// blocks.
class PressesReaching final : public QObject {
  public:
    explicit PressesReaching(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    ~PressesReaching() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
            watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == m_window)
            ++m_count;
        return false;
    }

  private:
    QPointer<QWidget> m_window;
    int m_count = 0;
};

// A point of the screen on `target` (the widget there is it or inside it) that the `covers`, frames
// included, leave free, off any button; bottom rows first, as questions sit in the middle of their window.
inline std::optional<QPoint> uncoveredPoint(QWidget *target, const QList<const QWidget *> &covers) {
    QWidget *window = target->window();
    const QRect windowOnScreen = screenRect(window, false);
    QList<QRect> covered;
    for (const QWidget *cover : covers) covered << screenRect(cover, true);
    const QRect area(target->mapTo(window, QPoint(0, 0)), target->size());
    for (int y = area.bottom() - 6; y > area.top(); y -= 12) {
        for (int x = area.left() + 8; x < area.right(); x += 12) {
            const QPoint at = windowOnScreen.topLeft() + QPoint(x, y);
            QWidget *there = window->childAt(QPoint(x, y));
            const bool hidden =
                std::any_of(covered.cbegin(), covered.cend(), [&](const QRect &r) { return r.contains(at); });
            if (hidden || (there != target && !target->isAncestorOf(there))) continue;
            bool onButton = false;  // a click there would act
            for (QWidget *w = there; w != nullptr && w != window; w = w->parentWidget())
                onButton = onButton || qobject_cast<QAbstractButton *>(w) != nullptr;
            if (onButton) continue;
            return at;
        }
    }
    return std::nullopt;
}
inline std::optional<QPoint> uncoveredPoint(QWidget *target, const QWidget *cover) {
    return uncoveredPoint(target, QList<const QWidget *>{cover});
}

// The window the X server gives the keyboard to.
inline WId keyboardWindow() {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0) return 0;
    return WId(xdotool.readAllStandardOutput().trimmed().toULongLong());
}

// A key typed through the X server (xdotool) to the window that has the keyboard.
inline bool serverKey(const QString &key) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

// Escape to `window` as a user gives it: a click on its title bar (the window manager hands it the
// keyboard), then the key through the X server. False when the keyboard does not come to it.
inline bool serverEscape(QWidget *window) {
    const QRect frame = screenRect(window, true), client = screenRect(window, false);
    if (client.top() - frame.top() < 4) return false;  // no title bar to click
    if (!serverClick({client.center().x(), (frame.top() + client.top()) / 2})) return false;
    // The X server and the program agree on who has the keyboard.
    if (!fwtest::spinUntil([&] {
            return keyboardWindow() == window->winId() &&
                   QGuiApplication::focusWindow() == window->windowHandle();
        }))
        return false;
    return serverKey(QStringLiteral("Escape"));
}

// One question, sheet or picker that `open` shows for the window `clickOn` is in, under the window manager:
// it names that window as its owner (WM_TRANSIENT_FOR) and stays over it after a click on `clickOn` made
// through the X server, a click it keeps from the window when it `blocks` and lets through otherwise. The
// screen after the click is saved as `picture`. Escape then closes it, and the window takes clicks again.
inline void expectTiedToItsWindow(QWidget *clickOn, const std::function<QWidget *()> &open, bool blocks,
                                  const QString &picture) {
    QWidget *window = clickOn->window();
    ASSERT_TRUE(fwtest::spinUntil([&] { return window->isVisible() && isManaged(window); }));
    QPointer<QWidget> question = open();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(fwtest::spinUntil([&] { return question && question->isVisible() && isManaged(question); }));
    EXPECT_TRUE(question->isWindow());
    EXPECT_EQ(transientFor(question), window->winId()) << "not tied to its window";
    ASSERT_TRUE(stackedOver(question, window));

    const std::optional<QPoint> at = uncoveredPoint(clickOn, question);
    ASSERT_TRUE(at.has_value()) << "the question covers all of the window";
    PressesReaching presses(window);
    ASSERT_TRUE(serverClick(*at));
    fwtest::drain();
    saveScreenPicture(picture);
    ASSERT_TRUE(question && question->isVisible());
    EXPECT_TRUE(stackedOver(question, window)) << "the window went over its question";
    EXPECT_EQ(presses.count() > 0, !blocks)
        << (blocks ? "the click reached the window" : "the click was kept");

    // A question that opened while another window had the keyboard may lose the first key after the clicks
    // (Qt's X11 side can still route keys to the blocked window then, seen once in a few runs under load):
    // the user's second Escape closes it. Said in the test's output when it takes two.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(serverEscape(question));
        if (fwtest::spinUntil([&] { return !question || !question->isVisible(); })) break;
        ASSERT_LT(attempt, 2) << "Escape left it";
        std::fprintf(stderr, "note: %s took a second Escape\n", qPrintable(picture));
    }
    const int before = presses.count();
    ASSERT_TRUE(serverClick(*at));
    fwtest::drain();
    EXPECT_GT(presses.count(), before) << "the window stays blocked";
}

}  // namespace apptest
