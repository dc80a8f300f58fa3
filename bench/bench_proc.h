// What the benchmarks share: timing of whole processes for the transfer benchmarks (a side's run is a child
// process timed from its fork to its exit, with its CPU time and peak RSS from wait4()), helpers for the
// local servers they run against, the figures every benchmark prints (percentiles, min/median/max), and for
// the Qt benchmarks the wait in the event loop.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QElapsedTimer>
#endif

namespace benchproc {

struct Sample {
    double wall = 0;     // seconds, process start to exit
    double cpu = 0;      // user + system seconds of the side's processes
    double srv_cpu = 0;  // user + system seconds of the server meanwhile (emulator or nginx)
    long rss_kb = 0;     // peak RSS
    int rc = -1;
};

inline double cpu_of(const rusage &ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The machine's load average over the last minute (-1 when unknown): printed with every figure on a shared
// machine.
inline double load1() {
    double l[1];
    return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits for `pid`, started at `t0`: wall time, its CPU time and peak RSS, its exit code.
inline Sample finish(pid_t pid, double t0) {
    int st = 0;
    rusage ru{};
    ::wait4(pid, &st, 0, &ru);
    Sample s;
    s.wall = now() - t0;
    s.cpu = cpu_of(ru);
    s.rss_kb = ru.ru_maxrss;
    s.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

// Runs a program with its standard output on /dev/null.
inline Sample run_tool(std::vector<std::string> argv) {
    std::vector<char *> av;
    for (auto &a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    const double t0 = now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(av[0], av.data());
        _exit(127);
    }
    return finish(pid, t0);
}

// As run_tool, but started without copying this process (posix_spawn): a fork of a large process leaves
// every page of it copy-on-write, so that its next writes (a window's backing store being painted, say)
// fault page by page. For tools run beside a side whose own time is measured in this process.
inline Sample spawn_tool(std::vector<std::string> argv) {
    std::vector<char *> av;
    for (auto &a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double t0 = now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, av[0], &actions, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Sample s;
        s.rc = 127;
        return s;
    }
    return finish(pid, t0);
}

// The one-minute load average of the machine, -1 when unknown.
inline double loadAverage1() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

inline int free_port(const char *addr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

inline bool port_open(const char *addr, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

inline bool have_program(const char *name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A file of `bytes` pseudo-random bytes (xorshift), written 1 MiB at a time.
inline void make_file(const std::filesystem::path &p, uint64_t bytes) {
    std::ofstream out(p, std::ios::binary);
    std::vector<uint64_t> buf(1 << 17);  // 1 MiB
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (uint64_t done = 0; done < bytes; done += buf.size() * 8) {
        for (auto &w : buf) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        out.write(reinterpret_cast<const char *>(buf.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(bytes - done, buf.size() * 8)));
    }
}

// nginx in a process of its own, its output dropped, with the prefix folder and configuration file given: its
// pid.
inline pid_t spawn_nginx(const std::filesystem::path &prefix, const std::filesystem::path &conf) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

// utime + stime of a /proc stat file's text (a process's or a thread's), in seconds; negative when it cannot
// be read.
inline double stat_cpu(const std::string &text) {
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) ut = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) st = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(ut + st) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds a process has used so far, from /proc (the nginx server).
inline double proc_cpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const double s =
        stat_cpu(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return s < 0 ? 0 : s;
}

// CPU seconds of this process (the emulator's threads; the children are not counted).
inline double self_cpu() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return cpu_of(ru);
}

// The "<field>: <n> kB" line of a /proc/<pid>/status text, in KiB; 0 when the field is absent.
inline long statusKb(std::istream &status, const char *field) {
    const std::string key = std::string(field) + ':';
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

// This process's /proc status field in KiB: "VmRSS" the resident set now, "VmHWM" its peak (since the last
// write of 5 to /proc/self/clear_refs).
inline long selfStatusKb(const char *field) {
    std::ifstream in("/proc/self/status");
    return statusKb(in, field);
}

// This process's resident set now, in KiB.
inline long rssKb() {
    return selfStatusKb("VmRSS");
}

// The same in MiB.
inline double rssMiB() {
    return static_cast<double>(rssKb()) / 1024.0;
}

struct Side {
    std::string name;
    std::function<Sample()> run;
    std::vector<Sample> runs;
};

inline double mbps(double mib, double wall) {
    return mib * 1.048576 / wall;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k == 0 ? 0 : (k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2);
}

// Microseconds from `t0` to now.
inline double usSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Percentiles, each a value of the sample itself (no interpolation); 0 for an empty sample. Three ranks are
// in use and a benchmark keeps its own, so that its figures stay comparable from run to run: pct: index
// floor(p * (n - 1)), so p = 0 is the least and p = 1 the greatest value.
inline double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// pctOfCount: index floor(p * n), the greatest value at most (p99 of 100 values is the greatest).
inline double pctOfCount(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// pctRounded: index round(p * (n - 1)), the nearest rank.
inline double pctRounded(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The least, middle and greatest value of a sample, the middle of an even count being the upper one (unlike
// median() above); all 0 for an empty sample.
struct Stats {
    double min = 0, median = 0, max = 0;
};

inline Stats stats(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// One side's summary line, "<what>: min <m> median <m> max <m>", two decimals, then " <unit>" when one is
// given; nothing for an empty sample.
inline void printSpread(const char *what, const std::vector<double> &v, const char *unit = nullptr) {
    if (v.empty()) return;
    const Stats s = stats(v);
    std::printf("%s: min %.2f median %.2f max %.2f", what, s.min, s.median, s.max);
    if (unit != nullptr) std::printf(" %s", unit);
    std::printf("\n");
}

// An in-process stand-in for a device is on another machine in real use. When asked, it gets a processor of
// its own and the client's threads the others: a client thread that shares a processor with the server
// thread answering it skips the cross-processor wake-ups every real exchange pays, and its figures then
// depend on where the scheduler happened to put each thread. Threads inherit the affinity of the thread
// that creates them: the server's threads are started inside `asDevice`, the rest after `asClient`. Nothing
// is pinned when not asked or on fewer than 4 processors.
class DeviceCpus {
  public:
    explicit DeviceCpus(bool wanted) {
        const int n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
        cpu_set_t all;
        CPU_ZERO(&all);
        if (!wanted || n < 4 || sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) != n) return;
        client_ = all;
        CPU_ZERO(&device_);
        CPU_SET(n - 1, &device_);
        CPU_CLR(n - 1, &client_);
        device_cpu_ = n - 1;
    }
    bool pinned() const { return device_cpu_ >= 0; }
    int deviceCpu() const { return device_cpu_; }
    // Runs `start` with this thread on the device's processor, then puts the thread on the client's.
    template <typename F>
    auto asDevice(F &&start) {
        if (pinned()) sched_setaffinity(0, sizeof device_, &device_);
        struct Back {
            const DeviceCpus *self;
            ~Back() { self->asClient(); }
        } back{this};
        return start();
    }
    void asClient() const {
        if (pinned()) sched_setaffinity(0, sizeof client_, &client_);
    }

  private:
    cpu_set_t device_{}, client_{};
    int device_cpu_ = -1;
};

#ifdef QT_CORE_LIB
// How a wait runs the event loop: busy, each pass returning at once (a latency figure reads its answer the
// moment it lands), or idle, each pass sleeping until an event comes (main takes no core from the threads
// being measured).
enum class Spin { Busy, Idle };

constexpr int kNoLimit = -1;

// Runs the calling thread's event loop until `cond` holds. A wait that outlasts `limitMs` (checked between
// passes, so an idle wait checks it only as events come) ends the benchmark: the program's name and "a wait
// ran out" on stderr, exit code 1.
inline void spinUntil(const std::function<bool()> &cond, Spin how = Spin::Busy, int limitMs = kNoLimit) {
    const QEventLoop::ProcessEventsFlags flags =
        how == Spin::Idle ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents;
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (limitMs >= 0 && t.elapsed() > limitMs) {
            std::fprintf(stderr, "%s: a wait ran out\n", qPrintable(QCoreApplication::applicationName()));
            std::exit(1);
        }
        QCoreApplication::processEvents(flags);
    }
}
#endif

}  // namespace benchproc
