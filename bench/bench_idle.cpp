// The whole program idle, as a user lives with it: build/app/tessera signed in to the cloud stub, connected
// to the device emulator and showing the file list, then left alone; beside a bare Qt Widgets window
// (bench/idle_bare_window.cpp, none of our code) left alone as long, all under one Xvfb of the benchmark's
// own, sides alternating. The program is measured on two roads: over the LAN (the device in a network
// namespace of its own, behind a veth pair, as the end-to-end roads run it) and through the tunnel (the
// device off the user's network, behind a router namespace holding the P2P test servers and reached through
// their relay, as the remote road runs it: the device daemon in tunnel mode and the emulator behind it).
// Every thread's CPU time (utime + stime from /proc/PID/task/TID/stat), its time on a processor (schedstat,
// in ns) and its wake-ups (voluntary context switches) are read before the idle window, every 50 ms within it
// and after it, each thread's last counts kept: a thread that ends inside the window counts what it did up to
// its last look (the process's CPU time, from /proc/PID/stat, counts ended threads whole); every run is
// printed thread by thread (with the threads that ended inside it), then min/median/max of each side, the
// program's excess over the bare window and, per side and thread name, the median over the runs.
//
// Two more sides weigh a transfer task waiting for a gone device: gone, over the LAN as lan, then, once the
// file list is shown, the device made unreachable (its namespace refusing every TCP connection, or silent:
// every packet dropped, or mute: its command port accepting connections and answering nothing, its
// discovery still answering) and the download list shown, nothing queued; and waiting, the same with a
// download queued once the device is gone, measured once its row waits for the device (the task tries again
// after its growing pauses). Their ratios (waiting/gone: the task's own cost; gone/lan) are printed as ratios
// of the medians and round by round.
//
//   bench_idle [runs a side] [idle seconds] [sides]
// QV_BENCH_RUNS (default 5), QV_BENCH_IDLE_S (default 10), sides (or QV_BENCH_SIDES): a comma list of lan,
// tunnel, bare, gone and waiting (default lan,tunnel,bare), QV_BENCH_GONE (refuse, the default, silent or
// mute), QV_BENCH_WAIT_ITEM (what the waiting side downloads: readme.txt, a file, the default, or docs, a
// folder), QV_BENCH_SETTLE_S (default 3: from the file list shown, or the bare window exposed, to the start
// of the window measured), QV_BENCH_PROGRAM (another build of the program to measure, e.g. an earlier one),
// QV_BENCH_KEEP=1 (keeps the run's folder: the program's output of every run, and its home). Root (network
// namespaces), Xvfb, python3 and (for the tunnel) nft needed; it skips saying why otherwise.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_proc.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kPhone = "13800000000";
constexpr const char *kPassword = "lantern-42";
constexpr const char *kDeviceName = "Home NAS";

struct ThreadStat {
    std::string name;
    double cpuMs = 0;    // utime + stime
    double onCpuMs = 0;  // schedstat: time on a processor
    long wakes = 0;      // voluntary context switches
};

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A /proc stat file's CPU time, ms; negative when it cannot be read.
double statCpuMs(const std::string &stat) {
    const double s = benchproc::stat_cpu(stat);
    return s < 0 ? -1 : s * 1000.0;
}

std::map<pid_t, ThreadStat> snapshot(pid_t pid) {
    std::map<pid_t, ThreadStat> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(base, ec)) {
        const std::string dir = e.path().string();
        const pid_t tid = static_cast<pid_t>(std::atol(e.path().filename().c_str()));
        ThreadStat t;
        t.name = readFile(dir + "/comm");
        while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        t.cpuMs = statCpuMs(readFile(dir + "/stat"));
        if (t.cpuMs < 0) continue;
        std::istringstream sched(readFile(dir + "/schedstat"));
        unsigned long long ns = 0;
        sched >> ns;
        t.onCpuMs = static_cast<double>(ns) / 1e6;
        std::istringstream status(readFile(dir + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakes = std::atol(line.c_str() + 24);
        out[tid] = t;
    }
    return out;
}

std::string loadAverage() {
    std::string l = readFile("/proc/loadavg");
    std::istringstream in(l);
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Waits up to `ms` for one of `texts` in the file; the one found, or "" (also when `pid` ended first: then
// "ended with status N" in *why, else "not within N s").
std::string waitForText(const std::string &path, const std::vector<std::string> &texts, int ms, pid_t pid,
                        std::string *why = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const std::string all = readFile(path);
        for (const std::string &t : texts)
            if (all.find(t) != std::string::npos) return t;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            if (why != nullptr) *why = "ended with status " + std::to_string(status);
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (why != nullptr) *why = "not within " + std::to_string(ms / 1000) + " s";
    return "";
}

// Starts `argv` with `env` added, standard output and error into `log`.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &log) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const std::string &kv : env) putenv(strdup(kv.c_str()));
    std::vector<char *> av;
    for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    execvp(av[0], av.data());
    _exit(127);
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int sh(const std::string &cmd) {
    return std::system(cmd.c_str());
}

// Starts Xvfb on a free display; its number, or -1.
int startXvfb(pid_t &pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid = fork();
    if (pid == 0) {
        dup2(fds[1], 3);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1440x900x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t got = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (got < static_cast<ssize_t>(sizeof buf) - 1 && poll(&p, 1, 20000) > 0) {
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - static_cast<size_t>(got));
        if (n <= 0) break;
        got += n;
        if (std::memchr(buf, '\n', static_cast<size_t>(got)) != nullptr) break;
    }
    close(fds[0]);
    return got > 0 ? std::atoi(buf) : -1;
}

struct Run {
    bool ok = false;
    double cpuMs = 0, onCpuMs = 0, wakesPerS = 0;
    std::map<std::string, ThreadStat> byName;  // summed over the threads of a name
};

// The process's CPU time (utime + stime of /proc/PID/stat: its live threads and those that ended), ms;
// negative when unreadable.
double processCpuMs(pid_t pid) {
    return statCpuMs(readFile("/proc/" + std::to_string(pid) + "/stat"));
}

// Measures `pid` over `idleS` seconds and prints its threads. The threads are looked at every 50 ms, each
// one's last counts kept: one that ends inside the window keeps what it did up to its last look.
Run measure(pid_t pid, int idleS, const char *side, int round) {
    Run r;
    const std::string load = loadAverage();
    const auto before = snapshot(pid);
    const double cpuBefore = processCpuMs(pid);
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::seconds(idleS);
    std::map<pid_t, ThreadStat> last = before;
    for (auto now = t0; now < end; now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), end - now));
        for (auto &[tid, t] : snapshot(pid)) last[tid] = std::move(t);
    }
    const auto after = snapshot(pid);
    const double cpuAfter = processCpuMs(pid);
    for (const auto &[tid, t] : after) last[tid] = t;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (before.empty() || after.empty()) return r;
    int ended = 0;
    for (const auto &entry : last)
        if (after.find(entry.first) == after.end()) ++ended;
    struct Row {
        pid_t tid;
        ThreadStat d;
    };
    std::vector<Row> rows;
    int silent = 0;
    for (const auto &[tid, a] : last) {
        const auto b = before.find(tid);
        ThreadStat d;
        d.name = a.name;
        d.cpuMs = a.cpuMs - (b == before.end() ? 0 : b->second.cpuMs);
        d.onCpuMs = a.onCpuMs - (b == before.end() ? 0 : b->second.onCpuMs);
        d.wakes = a.wakes - (b == before.end() ? 0 : b->second.wakes);
        r.cpuMs += d.cpuMs;
        r.onCpuMs += d.onCpuMs;
        r.wakesPerS += static_cast<double>(d.wakes) / s;
        ThreadStat &g = r.byName[d.name];
        g.name = d.name;
        g.cpuMs += d.cpuMs;
        g.onCpuMs += d.onCpuMs;
        g.wakes += d.wakes;
        if (d.wakes == 0 && d.onCpuMs < 0.01)
            ++silent;
        else
            rows.push_back({tid, d});
    }
    // The CPU time of the whole process, ended threads whole (their last look may miss up to 50 ms).
    if (cpuBefore >= 0 && cpuAfter >= 0) r.cpuMs = cpuAfter - cpuBefore;
    std::sort(rows.begin(), rows.end(), [](const Row &x, const Row &y) { return x.d.onCpuMs > y.d.onCpuMs; });
    std::printf(
        "run %d %-7s (load %s): %zu threads over %.1f s (%d of them ended inside it): CPU %.0f ms "
        "(utime+stime), on a processor %.1f ms, %.1f wake-ups/s\n",
        round, side, load.c_str(), last.size(), s, ended, r.cpuMs, r.onCpuMs, r.wakesPerS);
    for (const Row &row : rows)
        std::printf("    %-16s tid %-7d CPU %6.0f ms  on a processor %8.2f ms  %7.1f wake-ups/s%s\n",
                    row.d.name.c_str(), row.tid, row.d.cpuMs, row.d.onCpuMs,
                    static_cast<double>(row.d.wakes) / s,
                    after.find(row.tid) == after.end() ? "  (ended)" : "");
    std::printf("    (%d threads neither woke nor ran)\n", silent);
    std::fflush(stdout);
    r.ok = true;
    return r;
}

int envInt(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : envInt("QV_BENCH_RUNS", 5);
    const int idleS = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : envInt("QV_BENCH_IDLE_S", 10);
    const int settleS = envInt("QV_BENCH_SETTLE_S", 3);
    const std::string programPath =
        std::getenv("QV_BENCH_PROGRAM") != nullptr ? std::getenv("QV_BENCH_PROGRAM") : QV_TESSERA;
    std::vector<std::string> sides;
    {
        std::string list = argc > 3                                   ? argv[3]
                           : std::getenv("QV_BENCH_SIDES") != nullptr ? std::getenv("QV_BENCH_SIDES")
                                                                      : "lan,tunnel,bare";
        std::istringstream in(list);
        std::string side;
        while (std::getline(in, side, ','))
            if (!side.empty()) sides.push_back(side);
        for (const std::string &x : sides) {
            if (x != "lan" && x != "tunnel" && x != "bare" && x != "gone" && x != "waiting") {
                std::printf("bench_idle: sides are lan, tunnel, bare, gone and waiting, not \"%s\"\n",
                            x.c_str());
                return 2;
            }
        }
        if (sides.empty()) sides = {"lan", "tunnel", "bare"};
    }
    const auto wants = [&](const char *side) {
        return std::find(sides.begin(), sides.end(), side) != sides.end();
    };
    const bool wantLan = wants("lan") || wants("gone") || wants("waiting");
    // How the device is gone on the gone and waiting sides: refusing every TCP connection (a reset), silent
    // (every packet to and from its namespace dropped, its announcements too), or mute (the emulator's
    // command port accepting connections and reading requests, answering none; its discovery answers).
    const std::string goneMode =
        std::getenv("QV_BENCH_GONE") != nullptr ? std::getenv("QV_BENCH_GONE") : "refuse";
    if (goneMode != "refuse" && goneMode != "silent" && goneMode != "mute") {
        std::printf("bench_idle: QV_BENCH_GONE is refuse, silent or mute, not \"%s\"\n", goneMode.c_str());
        return 2;
    }
    // What the waiting side downloads: a file of the device's root, or the folder "docs".
    const std::string waitItem =
        std::getenv("QV_BENCH_WAIT_ITEM") != nullptr ? std::getenv("QV_BENCH_WAIT_ITEM") : "readme.txt";
    const bool wantTunnel = wants("tunnel");
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        std::printf(
            "bench_idle: skipped: needs root (network namespaces, veth pairs and namespaces for the device "
            "and the servers' router)\n");
        return 0;
    }
    std::vector<const char *> tools = {"Xvfb", "python3", "ip"};
    if (wantTunnel) tools.push_back("nft");
    for (const char *tool : tools) {
        if (!benchproc::have_program(tool)) {
            std::printf("bench_idle: skipped: %s missing (scripts/install-deps installs it)\n", tool);
            return 0;
        }
    }
    char tmpl[] = "/tmp/qv-idle-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string pid = std::to_string(getpid());
    const std::string ns = "qvidle" + pid, inet = "qvidlenet" + pid, remote = "qvidledev" + pid;
    const std::string clientIf = "qvi" + pid, deviceIf = "qvj" + pid, wanIf = "qvw" + pid,
                      inetIf = "qvx" + pid, inetDevIf = "qvy" + pid, remoteIf = "qvz" + pid;

    // The LAN topology of the end-to-end roads: the program on 192.168.30.2, the device on .3.
    bool topology =
        sh("ip link set lo up") == 0 && sh("ip netns add " + ns) == 0 &&
        sh("ip link add " + clientIf + " type veth peer name " + deviceIf + " netns " + ns) == 0 &&
        sh("ip addr add 192.168.30.2/24 brd + dev " + clientIf) == 0 &&
        sh("ip link set " + clientIf + " up") == 0 && sh("ip netns exec " + ns + " ip link set lo up") == 0 &&
        sh("ip netns exec " + ns + " ip addr add 192.168.30.3/24 brd + dev " + deviceIf) == 0 &&
        sh("ip netns exec " + ns + " ip link set " + deviceIf + " up") == 0;
    // The remote road's: the program's default route leads to a router namespace holding the P2P servers
    // (master 192.0.2.10, relays .11 and .12), the device (its daemon in tunnel mode and the emulator) sits
    // behind it on 203.0.113.2 and lets in only what comes from the servers' UDP ports, so that the tunnel
    // goes through the relay. The program's build names its master by loopback: its ports there are
    // forwarded to the master's address, as a name would resolve for a user.
    if (topology && wantTunnel) {
        topology =
            sh("ip netns add " + inet) == 0 && sh("ip netns add " + remote) == 0 &&
            sh("ip -n " + inet + " link set lo up") == 0 && sh("ip -n " + remote + " link set lo up") == 0 &&
            sh("ip link add " + wanIf + " type veth peer name " + inetIf + " netns " + inet) == 0 &&
            sh("ip addr add 198.51.100.2/24 dev " + wanIf) == 0 && sh("ip link set " + wanIf + " up") == 0 &&
            sh("ip route add default via 198.51.100.1 dev " + wanIf) == 0 &&
            sh("ip -n " + inet + " addr add 198.51.100.1/24 dev " + inetIf) == 0 &&
            sh("ip -n " + inet + " link set " + inetIf + " up") == 0 &&
            sh("ip -n " + inet + " link add " + inetDevIf + " type veth peer name " + remoteIf + " netns " +
               remote) == 0 &&
            sh("ip -n " + inet + " addr add 203.0.113.1/24 dev " + inetDevIf) == 0 &&
            sh("ip -n " + inet + " link set " + inetDevIf + " up") == 0 &&
            sh("ip -n " + remote + " addr add 203.0.113.2/24 dev " + remoteIf) == 0 &&
            sh("ip -n " + remote + " link set " + remoteIf + " up") == 0 &&
            sh("ip -n " + remote + " route add default via 203.0.113.1 dev " + remoteIf) == 0 &&
            sh("for a in 10 11 12; do ip -n " + inet + " addr add 192.0.2.$a/32 dev lo || exit 1; done") ==
                0 &&
            sh("ip netns exec " + inet + " sysctl -qw net.ipv4.ip_forward=1") == 0 &&
            sh("ip netns exec " + remote +
               " nft -f - <<'EOF'\n"
               "table inet qvdevice {\n"
               "  chain input {\n"
               "    type filter hook input priority 0; policy drop;\n"
               "    iifname \"lo\" accept\n"
               "    ip saddr { 192.0.2.10, 192.0.2.11, 192.0.2.12 } udp sport { 10240, 20001 } accept\n"
               "  }\n"
               "}\n"
               "EOF") == 0 &&
            sh("sysctl -qw net.ipv4.conf.all.route_localnet=1") == 0 &&
            sh("sysctl -qw net.ipv4.conf." + wanIf + ".route_localnet=1") == 0 &&
            sh("nft -f - <<'EOF'\n"
               "table ip qvmaster {\n"
               "  chain out {\n"
               "    type nat hook output priority -100;\n"
               "    ip daddr 127.0.0.1 udp dport 10240 dnat to 192.0.2.10\n"
               "    ip daddr 127.0.0.1 tcp dport 21047 dnat to 192.0.2.10\n"
               "  }\n"
               "  chain post {\n"
               "    type nat hook postrouting priority 100;\n"
               "    oifname \"" +
               wanIf +
               "\" ip saddr 127.0.0.0/8 masquerade\n"
               "  }\n"
               "}\n"
               "EOF") == 0;
    } else if (topology) {
        // A default route: without one the program counts as offline.
        topology = sh("ip route add default via 192.168.30.1 dev " + clientIf) == 0;
    }
    pid_t stub = -1, emu = -1, xvfb = -1, servers = -1, daemon = -1, remoteEmu = -1;
    bool lanEmuStopped = false;
    auto cleanup = [&] {
        if (lanEmuStopped && emu > 0) kill(emu, SIGCONT);
        stop(remoteEmu);
        stop(daemon);
        stop(servers);
        stop(emu);
        stop(stub);
        stop(xvfb);
        sh("ip netns del " + ns + " 2>/dev/null");
        sh("ip netns del " + remote + " 2>/dev/null");
        sh("ip netns del " + inet + " 2>/dev/null");
        if (std::getenv("QV_BENCH_KEEP") != nullptr)
            std::printf("kept: %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    };
    if (!topology) {
        std::printf("bench_idle: the network topology could not be made\n");
        cleanup();
        return 1;
    }

    std::ofstream(dir + "/seed.json")
        << R"({"account": {"area": "86", "phone": ")" << kPhone << R"(", "password": ")" << kPassword
        << R"(", "userId": "user-1", "nickName": "Tester", "userImage": ""},
 "devices": [{"deviceId": "DEV-IDLE-1", "deviceType": "tessera", "deviceName": ")"
        << kDeviceName << R"(", "bindCode": "BIND-IDLE-1", "authCode": "AUTH-IDLE-1",
              "p2pUid": "QVTESTIDLE0000000001", "online": 1, "bound": true}],
 "share": {"curUseFlow": 1, "maxUseFlow": 2}})";
    fs::create_directories(dir + "/dev/docs");
    fs::create_directories(dir + "/dev/photos");
    std::ofstream(dir + "/dev/docs/notes.txt") << "notes\n";
    std::ofstream(dir + "/dev/readme.txt") << "read me\n";

    stub = spawn({"python3", QV_CLOUD_STUB, "--seed", dir + "/seed.json", "--certs", QV_TEST_CERT_DIR,
                  "--port", "0", "--log", dir + "/stub.jsonl", "--exit-with-parent"},
                 {}, dir + "/stub.out");
    if (waitForText(dir + "/stub.out", {"listening"}, 20000, stub).empty()) {
        std::printf("bench_idle: the cloud stub did not start: %s\n", readFile(dir + "/stub.out").c_str());
        cleanup();
        return 1;
    }
    std::string port;
    {
        std::istringstream in(readFile(dir + "/stub.out"));
        std::string word;
        while (in >> word)
            if (word == "listening") in >> word >> port;
    }
    const std::string phoneUser = std::string(kPhone) + "=1042";
    // The same device on both roads: found on the LAN by its discovery, or through the tunnel by its UID.
    auto emulator = [&](const std::string &inNs, bool lan) {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         inNs,
                                         QV_DEVICE_EMU,
                                         "--root",
                                         dir + "/dev",
                                         "--addr",
                                         "0.0.0.0",
                                         "--device-id",
                                         "DEV-IDLE-1",
                                         "--bind-code",
                                         "BIND-IDLE-1",
                                         "--auth-code",
                                         "AUTH-IDLE-1",
                                         "--user",
                                         "public=100",
                                         "--user",
                                         "admin=1",
                                         "--user",
                                         phoneUser,
                                         "--hidden-enabled",
                                         "1"};
        if (lan) {
            for (const char *a : {"--discovery", "192.168.30.255", "--lan-ip", "192.168.30.3", "--name",
                                  kDeviceName, "--p2p-uid", "QVTESTIDLE0000000001"})
                argv.push_back(a);
        }
        return spawn(argv, {}, dir + (lan ? "/emu.out" : "/remote-emu.out"));
    };
    emu = emulator(ns, true);
    if (waitForText(dir + "/emu.out", {"serving"}, 20000, emu).empty()) {
        std::printf("bench_idle: the emulator did not start: %s\n", readFile(dir + "/emu.out").c_str());
        cleanup();
        return 1;
    }
    if (wantTunnel) {
        servers = spawn({"ip", "netns", "exec", inet, QV_P2P_SERVERS, "--master", "192.0.2.10:10240",
                         "--server", "192.0.2.11:20001", "--server", "192.0.2.12:20001", "--no-fixed"},
                        {}, dir + "/servers.out");
        if (waitForText(dir + "/servers.out", {"ready"}, 20000, servers).empty()) {
            std::printf("bench_idle: the P2P servers did not start: %s\n",
                        readFile(dir + "/servers.out").c_str());
            cleanup();
            return 1;
        }
        daemon = spawn({"ip", "netns", "exec", remote, QV_P2P_DAEMON, "--uid", "QVTESTIDLE0000000001",
                        "--tunnel", "1", "--master", "192.0.2.10"},
                       {}, dir + "/daemon.out");
        if (waitForText(dir + "/daemon.out", {"ready"}, 60000, daemon).empty()) {
            std::printf("bench_idle: the device daemon did not register: %s\n",
                        readFile(dir + "/daemon.out").c_str());
            cleanup();
            return 1;
        }
        remoteEmu = emulator(remote, false);
        if (waitForText(dir + "/remote-emu.out", {"serving"}, 20000, remoteEmu).empty()) {
            std::printf("bench_idle: the remote emulator did not start: %s\n",
                        readFile(dir + "/remote-emu.out").c_str());
            cleanup();
            return 1;
        }
    }
    const int display = startXvfb(xvfb);
    if (display < 0) {
        std::printf("bench_idle: Xvfb did not start\n");
        cleanup();
        return 1;
    }
    const std::string displayVar = "DISPLAY=:" + std::to_string(display);

    // Signed in, connected, the file list shown; then the script ends and the program is left alone (the
    // automation's poll stops with its last step). Over the LAN the device is chosen as found on this
    // network; through the tunnel the LAN's device is held stopped, so the device is reached by its UID.
    auto steps = [&](const std::string &name, const std::string &choice) {
        std::ofstream(dir + "/" + name)
            << "timeout 90\n"
            << "wait login.usePassword\nclick login.usePassword\nwait login.phone\n"
            << "fill login.phone " << kPhone << "\nfill login.password " << kPassword
            << "\nclick login.signIn\n"
            << "wait choice.devices " << choice << "\n"
            << "select choice.devices " << kDeviceName << "\nclick choice.connect\n"
            << "wait main.device " << kDeviceName << "\nwait files.list docs\n";
    };
    steps("lan.steps", std::string(kDeviceName) + "    online    on this network");
    steps("tunnel.steps", std::string(kDeviceName) + "    online");
    // The gone and waiting sides: over the LAN as the lan side, then, once the file list is shown, the
    // device made unreachable (goneAt: the bench makes the file once its rules are in), the download list
    // shown; the waiting side queues a download first and waits for its row to wait for the device.
    const std::string goneAt = dir + "/device-gone";
    for (const char *side : {"gone", "waiting"}) {
        steps(std::string(side) + ".steps", std::string(kDeviceName) + "    online    on this network");
        std::ofstream out(dir + "/" + side + ".steps", std::ios::app);
        out << "await " << goneAt << "\n";
        if (std::string(side) == "waiting")
            out << "hover files.list " << waitItem
                << "\nclick files.hover.0\nwait settings.download\nclick settings.download\n";
        out << "click main.downloadingBtn\n";
        if (std::string(side) == "waiting")
            out << "wait transfers.downloadList " << waitItem
                << "\nwait transfers.downloadList Waiting for the device…\n";
        else
            out << "wait transfers.emptyText\n";
    }
    // The device's namespace refusing or dropping (a table of the bench's own, deleted after each run).
    bool emuMute = false;
    auto deviceGone = [&](bool gone) {
        if (goneMode == "mute") {
            // The emulator turns silent or answering at each SIGUSR2 and says so.
            if (gone == emuMute) return true;
            const char *word = gone ? "qv-device-emu: silent" : "qv-device-emu: answering";
            const auto count = [&] {
                const std::string all = readFile(dir + "/emu.out");
                int n = 0;
                for (size_t at = all.find(word); at != std::string::npos; at = all.find(word, at + 1)) ++n;
                return n;
            };
            const int before = count();
            kill(emu, SIGUSR2);
            emuMute = gone;
            for (int i = 0; i < 200 && count() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            return count() > before;
        }
        sh("ip netns exec " + ns + " nft delete table inet qvbenchgone 2>/dev/null");
        if (!gone) return true;
        if (goneMode == "refuse")
            return sh("ip netns exec " + ns +
                      " nft -f - <<'EOF'\n"
                      "table inet qvbenchgone {\n"
                      "  chain in {\n"
                      "    type filter hook input priority 0;\n"
                      "    meta l4proto tcp reject with tcp reset\n"
                      "  }\n"
                      "}\n"
                      "EOF") == 0;
        return sh("ip netns exec " + ns +
                  " nft -f - <<'EOF'\n"
                  "table inet qvbenchgone {\n"
                  "  chain in {\n"
                  "    type filter hook input priority 0; policy drop;\n"
                  "    iifname \"lo\" accept\n"
                  "  }\n"
                  "  chain out {\n"
                  "    type filter hook output priority 0; policy drop;\n"
                  "    oifname \"lo\" accept\n"
                  "  }\n"
                  "}\n"
                  "EOF") == 0;
    };

    std::printf(
        "bench_idle: %d runs a side, sides alternating; each left idle %d s, measured after %d s; "
        "display :%d; load %s\n",
        runs, idleS, settleS, display, loadAverage().c_str());
    std::printf(
        "program: %s signed in, file list shown; lan: connected over the LAN; tunnel: through the P2P "
        "servers' relay; bare: %s\n",
        programPath.c_str(), QV_IDLE_BARE);
    if (wants("gone") || wants("waiting"))
        std::printf(
            "gone: over the LAN, then the device %s, the download list shown, nothing queued; waiting: the "
            "same with a download of %s queued, measured once its row waits for the device\n",
            goneMode == "refuse"   ? "refusing every TCP connection"
            : goneMode == "silent" ? "silent (every packet dropped)"
                                   : "mute (connections accepted, no request answered)",
            waitItem.c_str());
    std::fflush(stdout);
    std::map<std::string, std::vector<Run>> results;
    int failures = 0;
    int index = 0;
    for (int round = 1; round <= runs; ++round) {
        // Each round starts one side further on, every other round in reverse: no side always follows
        // another.
        std::vector<std::string> order = sides;
        std::rotate(order.begin(), order.begin() + (round - 1) % (int)order.size(), order.end());
        if (round % 2 == 0) std::reverse(order.begin(), order.end());
        for (const std::string &side : order) {
            const std::string home = dir + "/run" + std::to_string(index++);
            fs::create_directories(home + "/runtime");
            fs::permissions(home, fs::perms::owner_all);
            fs::permissions(home + "/runtime", fs::perms::owner_all);
            const std::string log = home + ".log";
            pid_t prog = -1;
            std::string ready, why;
            if (side != "bare") {
                // The LAN's device answers only on the LAN side.
                if (wantLan || wantTunnel) {
                    const bool stopLan = side == "tunnel";
                    if (stopLan != lanEmuStopped) {
                        kill(emu, stopLan ? SIGSTOP : SIGCONT);
                        lanEmuStopped = stopLan;
                    }
                }
                prog = spawn({programPath},
                             {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                              "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
                              "XDG_RUNTIME_DIR=" + home + "/runtime", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                              "QT_QPA_PLATFORM=xcb", displayVar, "QV_CLOUD_URL=https://127.0.0.1:" + port,
                              std::string("QV_CLOUD_CA_FILE=") + QV_TEST_CERT_DIR + "/root.pem",
                              "QV_AUTOMATION=" + dir + "/" + side + ".steps",
                              // Its steps and waits are read from its terminal: the information lines too.
                              "QV_VERBOSE=info"},
                             log);
                if (side == "gone" || side == "waiting") {
                    // The device goes once the file list is shown.
                    fs::remove(goneAt);
                    if (waitForText(log, {"files.list = ", "automation: FAIL"}, 120000, prog, &why) ==
                        "files.list = ") {
                        if (!deviceGone(true))
                            std::printf("run %d %s: the device's rules failed\n", round, side.c_str());
                        std::ofstream(goneAt) << "gone\n";
                    }
                }
                ready = waitForText(log, {"automation: done", "automation: FAIL"}, 120000, prog, &why);
            } else {
                prog = spawn({QV_IDLE_BARE},
                             {"HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/runtime",
                              "DBUS_SESSION_BUS_ADDRESS=disabled:", "QT_QPA_PLATFORM=xcb", displayVar},
                             log);
                ready = waitForText(log, {"shown"}, 60000, prog, &why);
            }
            if (ready.empty() || ready == "automation: FAIL") {
                std::printf("run %d %-7s FAILED: not ready (%s)\n%s\n", round, side.c_str(),
                            ready.empty() ? why.c_str() : ready.c_str(),
                            readFile(log).substr(0, 4000).c_str());
                ++failures;
                stop(prog);
                deviceGone(false);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::seconds(settleS));
            if (side == "tunnel") {
                // The road the tunnel took, as the program's log names it (mode 0 direct, 1 relay, 2 LAN).
                const std::string all = readFile(log);
                const size_t at = all.find("tunnel up: ");
                std::printf("run %d tunnel: %s\n", round,
                            at == std::string::npos ? "(the log names no tunnel)"
                                                    : all.substr(at, all.find('\n', at) - at).c_str());
            }
            const Run r = measure(prog, idleS, side.c_str(), round);
            stop(prog);
            if (side == "gone" || side == "waiting") {
                // The tries the program made meanwhile, as its log tells them.
                const std::string all = readFile(log);
                int waits = 0;
                for (size_t at = all.find(" waits for the device"); at != std::string::npos;
                     at = all.find(" waits for the device", at + 1))
                    ++waits;
                std::printf("run %d %s: %d waits for the device in the program's log\n", round, side.c_str(),
                            waits);
                deviceGone(false);
            }
            if (!r.ok) {
                std::printf("run %d %-7s FAILED: the process ended while measured\n", round, side.c_str());
                ++failures;
                continue;
            }
            results[side].push_back(r);
        }
    }

    auto spread = [](const std::vector<Run> &v, double Run::*field) {
        std::vector<double> x;
        for (const Run &r : v) x.push_back(r.*field);
        return x;
    };
    std::printf("\nover %d s idle (load now %s):\n", idleS, loadAverage().c_str());
    for (const std::string &side : sides) {
        const std::vector<Run> &v = results[side];
        if (v.empty()) continue;
        std::vector<double> cores;
        for (const Run &r : v) cores.push_back(r.cpuMs / (1000.0 * idleS));
        std::printf("%s (%zu runs):\n", side.c_str(), v.size());
        benchproc::printSpread("  CPU ms (utime+stime)", spread(v, &Run::cpuMs));
        const benchproc::Stats c = benchproc::stats(cores);
        std::printf("  share of a core (utime+stime): min %.4f median %.4f max %.4f\n", c.min, c.median,
                    c.max);
        benchproc::printSpread("  ms on a processor", spread(v, &Run::onCpuMs));
        benchproc::printSpread("  wake-ups/s", spread(v, &Run::wakesPerS));
    }
    const std::vector<Run> &bare = results["bare"];
    for (const std::string &side : sides) {
        const std::vector<Run> &program = results[side];
        if (side == "bare" || program.empty()) continue;
        if (!bare.empty()) {
            const double p = benchproc::stats(spread(program, &Run::onCpuMs)).median;
            const double b = benchproc::stats(spread(bare, &Run::onCpuMs)).median;
            const double pw = benchproc::stats(spread(program, &Run::wakesPerS)).median;
            const double bw = benchproc::stats(spread(bare, &Run::wakesPerS)).median;
            // An idle Qt window neither wakes nor runs: then the program's own figures are its excess.
            if (b > 0 && bw > 0)
                std::printf("%s: ratio of medians program/bare: time on a processor %.2f, wake-ups %.2f\n",
                            side.c_str(), p / b, pw / bw);
            else
                std::printf(
                    "%s: the bare window's median is %.2f ms on a processor and %.2f wake-ups/s: the "
                    "program's excess is %.2f ms (%.3f%% of a processor) and %.2f wake-ups/s\n",
                    side.c_str(), b, bw, p - b, (p - b) / (10.0 * idleS), pw - bw);
        }
        // Per thread name, the program's median over its runs (a thread missing from a run counts as 0).
        std::map<std::string, std::vector<const ThreadStat *>> names;
        for (const Run &r : program)
            for (const auto &[n, t] : r.byName) names[n].push_back(&t);
        std::printf("%s: per thread name (threads of one name summed), min/median/max over %zu runs:\n",
                    side.c_str(), program.size());
        for (const auto &[n, list] : names) {
            std::vector<double> cpu, on, wakes;
            for (const ThreadStat *t : list) {
                cpu.push_back(t->cpuMs);
                on.push_back(t->onCpuMs);
                wakes.push_back(static_cast<double>(t->wakes) / idleS);
            }
            while (wakes.size() < program.size()) {
                cpu.push_back(0);
                on.push_back(0);
                wakes.push_back(0);
            }
            const benchproc::Stats w = benchproc::stats(wakes);
            const double onMedian = benchproc::stats(on).median;
            if (onMedian < 0.01 && w.max == 0) continue;
            std::printf("    %-16s CPU %6.0f ms  on a processor %8.2f ms  wake-ups/s %.1f / %.1f / %.1f\n",
                        n.c_str(), benchproc::stats(cpu).median, onMedian, w.min, w.median, w.max);
        }
    }
    // The waiting task's cost: the waiting side beside the gone side (the same program, the device gone
    // alike, without the task), and the gone side beside the lan side; ratios of the medians, then round by
    // round (the sides of a round ran one after the other).
    const auto ratios = [&](const std::string &a, const std::string &b) {
        const std::vector<Run> &x = results[a], &y = results[b];
        if (x.empty() || y.empty()) return;
        const auto med = [&](const std::vector<Run> &v, double Run::*f) {
            return benchproc::stats(spread(v, f)).median;
        };
        const auto ratio = [](double p, double q) { return q > 0 ? p / q : 0.0; };
        std::printf(
            "%s/%s: ratio of medians: CPU (utime+stime) %.2f, time on a processor %.2f, wake-ups %.2f\n",
            a.c_str(), b.c_str(), ratio(med(x, &Run::cpuMs), med(y, &Run::cpuMs)),
            ratio(med(x, &Run::onCpuMs), med(y, &Run::onCpuMs)),
            ratio(med(x, &Run::wakesPerS), med(y, &Run::wakesPerS)));
        std::vector<double> cpu, on, wakes;
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            cpu.push_back(ratio(x[i].cpuMs, y[i].cpuMs));
            on.push_back(ratio(x[i].onCpuMs, y[i].onCpuMs));
            wakes.push_back(ratio(x[i].wakesPerS, y[i].wakesPerS));
        }
        std::printf("%s/%s round by round:\n", a.c_str(), b.c_str());
        benchproc::printSpread("  CPU (utime+stime)", cpu);
        benchproc::printSpread("  time on a processor", on);
        benchproc::printSpread("  wake-ups", wakes);
        // Side by side, thread name by thread name: wake-ups a second, min / median / max over the rounds (a
        // thread missing from a round counts as 0), the whole program last.
        std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> byName;
        const auto collect = [&](const std::vector<Run> &v, bool first) {
            for (size_t i = 0; i < v.size(); ++i)
                for (const auto &[n, t] : v[i].byName) {
                    auto &slot = first ? byName[n].first : byName[n].second;
                    slot.resize(v.size(), 0.0);
                    slot[i] = static_cast<double>(t.wakes) / idleS;
                }
        };
        collect(x, true);
        collect(y, false);
        std::printf("%s beside %s, wake-ups/s by thread name, min / median / max:\n", a.c_str(), b.c_str());
        const auto spreadOf = [](std::vector<double> v, size_t n) {
            v.resize(n, 0.0);
            const benchproc::Stats st = benchproc::stats(v);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%6.1f / %6.1f / %6.1f", st.min, st.median, st.max);
            return std::string(buf);
        };
        for (const auto &[n, pair] : byName) {
            const std::string l = spreadOf(pair.first, x.size()), r = spreadOf(pair.second, y.size());
            if (benchproc::stats(pair.first).max < 0.5 && benchproc::stats(pair.second).max < 0.5) continue;
            std::printf("    %-16s %s   %s\n", n.c_str(), l.c_str(), r.c_str());
        }
        std::printf("    %-16s %s   %s\n", "(all)", spreadOf(spread(x, &Run::wakesPerS), x.size()).c_str(),
                    spreadOf(spread(y, &Run::wakesPerS), y.size()).c_str());
    };
    ratios("waiting", "gone");
    ratios("gone", "lan");
    ratios("waiting", "lan");
    cleanup();
    return failures == 0 ? 0 : 1;
}
