// Keeps the display awake while a movie plays: an Inhibit on the session's org.freedesktop.ScreenSaver,
// released with its cookie when playback ends. Every D-Bus call is asynchronous; without a session bus
// playback goes on, one line is logged, and the next start tries again.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>

class ZRKeepWake final : public QObject {
    Q_OBJECT
  public:
    static ZRKeepWake &shareManager();
    ZRKeepWake(const ZRKeepWake &) = delete;
    ZRKeepWake &operator=(const ZRKeepWake &) = delete;

    void setKeepWake(bool on);
    bool keepWake() const { return m_keepWake.load(); }
    // The held inhibition's cookie, none while nothing is held or asked.
    std::optional<uint32_t> cookie() const { return m_cookie; }
    bool requestPending() const { return m_pending; }

    // Tests: forget the state (a fresh bus comes with each test).
    void resetForTests();

  private:
    ZRKeepWake();
    void take();
    void release();
    std::atomic<bool> m_keepWake{false};
    std::optional<uint32_t> m_cookie;
    bool m_pending = false;
    bool m_releaseWhenTaken = false;
    bool m_loggedNoBus = false;
};
