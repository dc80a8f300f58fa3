// Windows by storyboard and identifier, from one explicit table (shell/StoryboardTable.cpp); tests may
// replace entries. The caller owns what it gets.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace appkit {

class Storyboard final {
  public:
    Storyboard() = delete;
    using Factory = std::function<QWidget *()>;

    // A new controller (top-level widget), or null for an unknown pair.
    static QWidget *instantiate(const QString &storyboard, const QString &identifier);
    template <typename T>
    static T *instantiateAs(const QString &storyboard, const QString &identifier) {
        QWidget *w = instantiate(storyboard, identifier);
        T *t = qobject_cast<T *>(w);
        if (t == nullptr) delete w;
        return t;
    }
    // Tests: replace (or, with an empty factory, restore) one entry.
    static void setFactory(const QString &storyboard, const QString &identifier, Factory factory);
    static void resetFactories();
};

// Deletes a window later: windows are often dropped from their own handlers.
struct DeleteLater {
    void operator()(QObject *o) const;
};
template <typename T>
using WindowPtr = std::unique_ptr<T, DeleteLater>;

// A window its opener holds that may also be a child of another window (a question tied to the window it
// belongs to): gone with whichever goes first, deleted later when dropped.
template <typename T>
class HeldWindow {
  public:
    HeldWindow() = default;
    HeldWindow(const HeldWindow &) = delete;
    HeldWindow &operator=(const HeldWindow &) = delete;
    ~HeldWindow() { drop(); }
    void reset() { drop(); }
    void reset(T *window) {
        drop();
        m_window = window;
        m_guard = window;
    }
    T *get() const { return m_guard ? m_window : nullptr; }
    T *operator->() const { return get(); }
    explicit operator bool() const { return !m_guard.isNull(); }

  private:
    void drop() {
        if (m_guard) m_guard->deleteLater();
        m_guard = nullptr;
        m_window = nullptr;
    }
    T *m_window = nullptr;
    QPointer<QObject> m_guard;  // null once the window is gone, whoever deleted it
};

}  // namespace appkit
