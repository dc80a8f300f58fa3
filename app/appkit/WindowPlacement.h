// Where a secondary window opens: where the user last left a window of its kind (kept in the settings
// store), else centred over the window that opened it, else centred on the screen; never at the screen's
// corner. One call before the window is first shown; the window then remembers where the user moves it.
#pragma once

#include <QPoint>
#include <QString>
#include <optional>

class QWidget;

namespace appkit {

class WindowPlacement final {
  public:
    WindowPlacement() = delete;

    // Places `window` (a top-level widget, not yet shown) for its `kind` ("photoViewer", "moviePlayer", ...).
    // `opener` is any widget of the window that opened it; none: the application's active window, else the
    // first other visible window. A remembered place counts only while a screen still shows it.
    static void place(QWidget *window, const QString &kind, QWidget *opener = nullptr);

    // The same, then shown, raised and activated.
    static void show(QWidget *window, const QString &kind, QWidget *opener = nullptr);

    // The remembered top-left of the kind's client area (inside the window manager's frame), if the user
    // moved one.
    static std::optional<QPoint> remembered(const QString &kind);
    static void forget(const QString &kind);
};

}  // namespace appkit
