#include "appkit/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "platform/Defaults.h"

namespace appkit {

namespace {

const char kKindProperty[] = "qvPlacementKind";
const char kPlacedProperty[] = "qvPlacedAt";

QString settingsKey(const QString &kind) {
    return QStringLiteral("WindowPlacement/") + kind;
}

// Watches one window: where it was put, and where it is when it goes; a move by the user is remembered.
class PlacementTracker final : public QObject {
  public:
    explicit PlacementTracker(QWidget *window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("qvPlacementTracker"));
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_window || !m_window) return false;
        if (event->type() == QEvent::Close || event->type() == QEvent::Hide) remember();
        return false;
    }

  private:
    void remember() {
        const QString kind = m_window->property(kKindProperty).toString();
        const QVariant placed = m_window->property(kPlacedProperty);
        if (kind.isEmpty() || !placed.isValid()) return;
        // Full screen or maximised is the screen's place, not one the user chose for the window.
        if (m_window->isFullScreen() || m_window->isMaximized() || m_window->isMinimized()) return;
        // The client area's place, as place() puts it back: a frame's place put back as the client's would
        // move the window up by its title bar at each opening.
        const QPoint now = m_window->geometry().topLeft();
        if (now == placed.toPoint()) return;  // where we put it: nothing the user chose
        auto s = plat::Defaults::standard();
        s->setValue(settingsKey(kind), now);
        m_window->setProperty(kPlacedProperty, now);
    }

    QPointer<QWidget> m_window;
};

QWidget *openerWindow(QWidget *window, QWidget *opener) {
    if (opener != nullptr && opener->window() != window) return opener->window();
    QWidget *active = QApplication::activeWindow();
    if (active != nullptr && active != window && active->isVisible()) return active;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == window || !w->isVisible() || w->isMinimized()) continue;
        if (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog) continue;
        return w;
    }
    return nullptr;
}

// A frame at `topLeft` of that size shows its title area on some screen.
bool onAScreen(QPoint topLeft, QSize size) {
    const QPoint probe = topLeft + QPoint(std::min(size.width() / 2, 100), 10);
    for (QScreen *s : QGuiApplication::screens())
        if (s->availableGeometry().contains(probe)) return true;
    return false;
}

}  // namespace

std::optional<QPoint> WindowPlacement::remembered(const QString &kind) {
    const QVariant v = plat::Defaults::standard()->value(settingsKey(kind));
    if (!v.isValid() || !v.canConvert<QPoint>()) return std::nullopt;
    return v.toPoint();
}

void WindowPlacement::forget(const QString &kind) {
    plat::Defaults::standard()->remove(settingsKey(kind));
}

void WindowPlacement::place(QWidget *window, const QString &kind, QWidget *opener) {
    if (window == nullptr) return;
    window->setProperty(kKindProperty, kind);
    if (window->findChild<PlacementTracker *>(QStringLiteral("qvPlacementTracker"),
                                              Qt::FindDirectChildrenOnly) == nullptr)
        new PlacementTracker(window);
    if (window->isVisible()) return;  // already on screen: where it is now stays

    const QSize size = window->frameGeometry().size();
    QPoint at;
    if (const auto saved = remembered(kind); saved && onAScreen(*saved, size)) {
        at = *saved;
    } else {
        QWidget *over = openerWindow(window, opener);
        QScreen *screen = over != nullptr ? over->screen() : QGuiApplication::primaryScreen();
        const QRect avail = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        QRect r(QPoint(0, 0), size);
        r.moveCenter(over != nullptr ? over->frameGeometry().center() : avail.center());
        // Kept inside the screen's work area, its title bar first.
        if (r.right() > avail.right()) r.moveRight(avail.right());
        if (r.bottom() > avail.bottom()) r.moveBottom(avail.bottom());
        if (r.left() < avail.left()) r.moveLeft(avail.left());
        if (r.top() < avail.top()) r.moveTop(avail.top());
        at = r.topLeft();
    }
    // The client area's top-left (a window not shown yet has no frame to place).
    window->setGeometry(QRect(at, window->size()));
    window->setProperty(kPlacedProperty, at);
}

void WindowPlacement::show(QWidget *window, const QString &kind, QWidget *opener) {
    if (window == nullptr) return;
    place(window, kind, opener);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace appkit
