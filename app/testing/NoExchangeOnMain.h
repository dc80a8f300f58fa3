// A check for tests: while one lives, a device exchange that starts on the main thread fails the running
// test, naming where it started (a backtrace: `addr2line -fCe <binary> <+offset>` turns its offsets into
// functions and lines). It watches plat::DeviceExchanges, where the real SDK's exchanges and the scripted
// framework's path-exists checks are reported. Exchanges on other threads are counted, so that a test can
// tell its traffic was seen at all.
#pragma once

#include <execinfo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "platform/DeviceExchanges.h"
#include "platform/MainQueue.h"

namespace apptest {

class NoExchangeOnMain {
  public:
    NoExchangeOnMain() {
        s_onMain = 0;
        s_offMain = 0;
        m_previous = plat::DeviceExchanges::setObserver(&seen);
    }
    ~NoExchangeOnMain() { plat::DeviceExchanges::setObserver(m_previous); }
    NoExchangeOnMain(const NoExchangeOnMain &) = delete;
    NoExchangeOnMain &operator=(const NoExchangeOnMain &) = delete;

    // Exchanges seen since this check was made.
    static int onMain() { return s_onMain.load(); }
    static int offMain() { return s_offMain.load(); }

  private:
    static void seen() {
        if (!plat::isMainThread()) {
            ++s_offMain;
            return;
        }
        ++s_onMain;
        void *frames[32];
        const int n = backtrace(frames, 32);
        std::ostringstream where;
        if (char **names = backtrace_symbols(frames, n)) {
            for (int i = 1; i < n; ++i) where << "\n  " << names[i];
            free(names);
        }
        ADD_FAILURE() << "a device exchange started on the main thread; from:" << where.str();
    }

    static inline std::atomic<int> s_onMain{0};
    static inline std::atomic<int> s_offMain{0};
    plat::DeviceExchanges::Observer m_previous = nullptr;
};

}  // namespace apptest
