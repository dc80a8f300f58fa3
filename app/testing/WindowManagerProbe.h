// The window tests under a real window manager (openbox on an Xvfb of their own,
// app/testing/under-openbox.sh): what X11 tells the window manager about a window (WM_TRANSIENT_FOR), the
// stacking it keeps (the root window's _NET_CLIENT_LIST_STACKING), clicks made through the X server as a
// user's are, and a picture of the whole screen.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "test_util.h"

namespace apptest {

// What xprop prints after the '#' of one property ("window id # 0x1, 0x2"), empty when it is not set.
inline QString xpropValue(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("xprop"), args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return {};
    const QString line = QString::fromLatin1(p.readAllStandardOutput());
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    return hash < 0 ? QString() : line.mid(hash + 1).trimmed();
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

// Where a window is on the screen as the X server has it, the window manager's frame included when `frame`
// (Qt learns where the window manager put a window only later).
inline QRect screenRect(const QWidget *w, bool frame) {
    QProcess p;
    QStringList args{QStringLiteral("-id"), QString::number(w->winId())};
    if (frame) args.prepend(QStringLiteral("-frame"));
    p.start(QStringLiteral("xwininfo"), args);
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
    return {x, y, width, height};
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

}  // namespace apptest
