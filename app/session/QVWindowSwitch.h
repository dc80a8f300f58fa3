// Which of the three top-level windows the application shows, and how a window asks for another one without
// knowing the program: the application's delegate (shell/) is the switch while it lives.
#pragma once

#include <cstdint>

enum QVShowWindowType : uint64_t {
    QVShowWindowTypeLogin = 0,
    QVShowWindowTypeDeviceChoice = 1,
    QVShowWindowTypeMain = 2,
};

class QVWindowSwitch {
  public:
    // The running application's switch, or null (tests without a delegate).
    static QVWindowSwitch *shared();
    virtual void setShowWindowType(uint64_t type) = 0;

  protected:
    QVWindowSwitch();           // becomes the shared one
    virtual ~QVWindowSwitch();  // and stops being it
    QVWindowSwitch(const QVWindowSwitch &) = delete;
    QVWindowSwitch &operator=(const QVWindowSwitch &) = delete;
};
