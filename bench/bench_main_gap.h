// Main's longest gap, for the benches that run the app's code on a Qt main loop: a 1 ms timer on main
// (Watchdog) notes the longest time between its beats and the most of main's own CPU within one gap (a long
// gap with little CPU is main waiting for a core on a loaded machine, one with as much CPU is work of ours on
// main). QV_STALL_TRACE=MS adds the stall trace: a thread signals main while the watchdog has not beaten for
// MS, and main's handler keeps its backtrace; printStallTraces() prints them (file+offset per frame:
// `addr2line -f -C -i -e FILE OFFSET`), each noting which gap it belongs to.
#pragma once

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace benchgap {

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline int64_t monoNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct StallTrace {
    std::atomic<int64_t> lastBeatNs{0}, lastBeatCpuNs{0};
    std::atomic<int> gap{0};  // counts beats: traces with the same value belong to one gap
    static constexpr int kMax = 512, kDepth = 40;
    void *frames[kMax][kDepth];
    int depth[kMax];
    int gapOf[kMax];
    int64_t atNs[kMax], cpuNs[kMax];
    std::atomic<int> taken{0};
    pthread_t main{};
    int64_t limitNs = 0;
};

inline StallTrace &stall() {
    static StallTrace s;
    return s;
}

inline void onStallSignal(int) {
    StallTrace &s = stall();
    const int i = s.taken.load();
    if (i >= StallTrace::kMax) return;
    s.depth[i] = backtrace(s.frames[i], StallTrace::kDepth);
    s.gapOf[i] = s.gap.load();
    s.atNs[i] = monoNs() - s.lastBeatNs.load();
    s.cpuNs[i] = static_cast<int64_t>(threadCpuMs() * 1e6) - s.lastBeatCpuNs.load();
    s.taken = i + 1;
}

// Call on main, once, before the first Watchdog.
inline void startStallTrace() {
    const int ms = qEnvironmentVariableIntValue("QV_STALL_TRACE");
    if (ms <= 0) return;
    StallTrace &s = stall();
    s.limitNs = int64_t(ms) * 1'000'000;
    s.main = pthread_self();
    void *warm[8];
    backtrace(warm, 8);  // the unwinder loaded now, not in the first trace
    signal(SIGUSR2, onStallSignal);
    std::thread([] {
        StallTrace &st = stall();
        int64_t lastSent = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const int64_t beat = st.lastBeatNs.load(), now = monoNs();
            if (beat == 0 || now - beat <= st.limitNs || now - lastSent < 2'000'000) continue;
            lastSent = now;
            pthread_kill(st.main, SIGUSR2);
        }
    }).detach();
}

// Prints the traces taken and forgets them.
inline void printStallTraces() {
    StallTrace &s = stall();
    const int n = s.taken.load();
    for (int i = 0; i < n; ++i) {
        std::printf("---- stall gap %d, %.1f ms into it, %.1f ms of main's CPU\n", s.gapOf[i],
                    s.atNs[i] / 1e6, s.cpuNs[i] / 1e6);
        for (int k = 2; k < s.depth[i]; ++k) {  // past the handler and the signal's frame
            Dl_info info{};
            if (dladdr(s.frames[i][k], &info) && info.dli_fname)
                std::printf("  %s+0x%lx %s\n", info.dli_fname,
                            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s.frames[i][k]) -
                                                       reinterpret_cast<uintptr_t>(info.dli_fbase) - 1),
                            info.dli_sname ? info.dli_sname : "");
            else
                std::printf("  %p\n", s.frames[i][k]);
        }
    }
    s.taken = 0;
}

// The longest gap between turns of main's event loop while it lives, and the most CPU main spent in one.
class Watchdog {
  public:
    Watchdog() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = m_clock.nsecsElapsed() / 1e6, cpu = threadCpuMs();
            m_worst = std::max(m_worst, now - m_last);
            m_worstCpu = std::max(m_worstCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
            beat(cpu);
        });
        m_clock.start();
        m_lastCpu = threadCpuMs();
        beat(m_lastCpu);
        m_timer.start();
    }
    ~Watchdog() {
        if (stall().limitNs > 0) stall().lastBeatNs = 0;
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    double worstMs() const { return m_worst; }
    double worstCpuMs() const { return m_worstCpu; }

  private:
    static void beat(double cpuMs) {
        StallTrace &s = stall();
        if (s.limitNs <= 0) return;
        s.gap = s.gap.load() + 1;
        s.lastBeatNs = monoNs();
        s.lastBeatCpuNs = static_cast<int64_t>(cpuMs * 1e6);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0, m_worst = 0, m_lastCpu = 0, m_worstCpu = 0;
};

}  // namespace benchgap
