// The main thread's instrument for the benchmarks that measure its gaps: a 1 ms precise timer on the loop
// records the longest time between two beats (the gap still open at stop() counts too), the most CPU time
// the thread spent between two beats (the gap our own work makes, whatever the scheduler adds on a loaded
// machine) and, when phases are named, the phase around the longest gap. QV_BENCH_TRACE prints every gap
// over 16 ms. Both sides of a comparison carry the same instrument.
#pragma once

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

class Heartbeat {
  public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
    }
    // Called on every beat (and at start), e.g. to feed a stall watchdog on another thread.
    void setOnBeat(std::function<void()> f) { m_onBeat = std::move(f); }
    void start() {
        m_last = Clock::now();
        m_lastCpu = threadCpuMs();
        m_worst = 0;
        m_worstBusy = 0;
        m_phase = m_lastPhase = m_worstPhase = "-";
        if (m_onBeat) m_onBeat();
        m_timer.start();
    }
    void stop() {
        beat();
        m_timer.stop();
    }
    // stop(), then the longest gap.
    double stopMs() {
        stop();
        return m_worst;
    }
    void setPhase(const char *p) { m_phase = p; }
    double worstMs() const { return m_worst; }
    double worstBusyMs() const { return m_worstBusy; }
    // The phase of the loop turns around the longest gap ("a -> b" when it changed in between).
    const char *worstPhase() const { return m_worstPhase.c_str(); }

    static double threadCpuMs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }

  private:
    using Clock = std::chrono::steady_clock;
    void beat() {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        const double gap = std::chrono::duration<double, std::milli>(now - m_last).count();
        const double busy = cpu - m_lastCpu;
        m_lastCpu = cpu;
        if (m_trace && gap > 16.0)
            std::printf("  gap %.2f ms (main thread on the CPU %.2f ms): %s -> %s\n", gap, busy,
                        m_lastPhase.c_str(), m_phase.c_str());
        m_worstBusy = std::max(m_worstBusy, busy);
        if (gap > m_worst) {
            m_worst = gap;
            m_worstPhase = m_lastPhase == m_phase ? m_phase : m_lastPhase + " -> " + m_phase;
        }
        m_last = now;
        m_lastPhase = m_phase;
        if (m_onBeat) m_onBeat();
    }
    QTimer m_timer;
    const bool m_trace = std::getenv("QV_BENCH_TRACE") != nullptr;
    std::function<void()> m_onBeat;
    Clock::time_point m_last;
    double m_lastCpu = 0;
    double m_worst = 0;
    double m_worstBusy = 0;
    std::string m_phase = "-";
    std::string m_lastPhase = "-";
    std::string m_worstPhase = "-";
};
