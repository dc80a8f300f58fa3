// The LAN topology: this process (already in a namespace of its own) is the client on 192.168.30.2; a
// second namespace holds the device at 192.168.30.3, joined by a veth pair, with the test servers on its own
// loopback, so only the LAN can carry a session. The device daemon runs there. Needs root.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_session.h"

namespace qvtest {

// Whether the connecting session to `uid` has its LAN lookup over (ran out or failed).
inline bool lanLookupEnded(const char *uid) {
    bool ended = false;
    psl_session_lock();
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        if (r && r->state.load() != PSL_STATE_FREE && strcmp(r->remoteUID, uid) == 0)
            ended = r->lanState == -1 || r->lanState == 2;
    }
    psl_session_unlock();
    return ended;
}

inline int run(const std::string &cmd) {
    const int rc = system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Moves the calling thread into a named namespace until destroyed; threads it starts meanwhile (the
// library's) are born there and stay.
class InNamespace {
  public:
    explicit InNamespace(const std::string &name) {
        self_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = self_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) close(target);
    }
    ~InNamespace() {
        if (ok_) setns(self_, CLONE_NEWNET);
        if (self_ >= 0) close(self_);
    }
    bool ok() const { return ok_; }

  private:
    int self_ = -1;
    bool ok_ = false;
};

// A child started with its stdout on a pipe; waits for a first line.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string line;

    // Starts argv and waits for its first line ("ready ..."), however long the machine takes to get there:
    // false when the child ended (or could not start) without one. The test's time-out bounds the wait.
    bool start(const std::vector<std::string> &argv) { return launch(argv, -1); }
    // The same, giving up after waitMs: for a child whose first line waits on something else than its start.
    bool start(const std::vector<std::string> &argv, int waitMs) { return launch(argv, waitMs); }
    // Whether the child still runs (it is reaped once it has ended).
    bool running() {
        if (pid <= 0) return false;
        if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
        return pid > 0;
    }

  private:
    // waitMs < 0: no bound.
    bool launch(const std::vector<std::string> &argv, int waitMs) {
        line.clear();  // a restarted child's own first line
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        std::vector<char *> a;  // before the fork: the child of a threaded process must not allocate
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            execvp(a[0], a.data());
            _exit(127);
        }
        close(p[1]);
        out = p[0];
        if (pid < 0) return false;
        // The first line ("ready ...").
        for (int waited = 0; waitMs < 0 || waited < waitMs;) {
            pollfd pf{out, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) {
                waited += 100;
                continue;
            }
            char c;
            if (read(out, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line += c;
        }
        return false;
    }

  public:
    // The next line of its output (without the newline), or "" when none came within waitMs.
    std::string readLine(int waitMs) {
        std::string got;
        for (int waited = 0; out >= 0 && waited < waitMs;) {
            pollfd pf{out, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) {
                waited += 100;
                continue;
            }
            char c;
            if (read(out, &c, 1) != 1) break;
            if (c == '\n') return got;
            got += c;
        }
        return "";
    }
    void kill_now(int sig) {
        if (pid <= 0) return;
        ::kill(pid, sig);
    }
    void reap() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 300; ++i) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    pid = -1;
                    break;
                }
                usleep(10000);
            }
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        pid = -1;
        if (out >= 0) close(out);
        out = -1;
    }
    ~Child() { reap(); }
};

class LanTopology {
  public:
    // "" when up, else why not.
    std::string up() {
        if (getenv("QV_NETNS_SKIP")) return getenv("QV_NETNS_SKIP");
        if (!getenv("QV_NETNS"))
            return "not in a namespace of the test's own (run through scripts/netns-run)";
        if (geteuid() != 0) return "the LAN topology needs root (veth pair and a second namespace)";
        ns_ = "qvlan" + std::to_string(getpid());
        const std::string c = "qvc" + std::to_string(getpid()), d = "qvd" + std::to_string(getpid());
        // The previous test's pair goes with its namespace, but the kernel frees it a moment later: its names
        // are free once the old end is gone (a bound only; waited for, not slept).
        for (int i = 0; i < 500 && run("ip link show " + c + " >/dev/null 2>&1") == 0; ++i) usleep(20000);
        if (run("ip netns add " + ns_) != 0) return "ip netns add failed";
        made_ = true;
        if (run("ip link add " + c + " type veth peer name " + d + " netns " + ns_) != 0 ||
            run("ip addr add 192.168.30.2/24 dev " + c) != 0 || run("ip link set " + c + " up") != 0 ||
            run(in_ns("ip link set lo up")) != 0 || run(in_ns("ip addr add 192.168.30.3/24 dev " + d)) != 0 ||
            run(in_ns("ip link set " + d + " up")) != 0)
            return "veth set-up failed";
        return "";
    }
    std::string in_ns(const std::string &cmd) const { return "ip netns exec " + ns_ + " " + cmd; }
    std::vector<std::string> ns_argv(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"ip", "netns", "exec", ns_});
        return argv;
    }
    ~LanTopology() {
        if (made_) run("ip netns del " + ns_);
    }

  private:
    std::string ns_;
    bool made_ = false;
};

// Threads of the library still alive (psl_*, tnl_*, rsc_send).
inline int libraryThreads() {
    return static_cast<int>(tnltest::threadsNamed({"psl_", "tnl_", "rsc_send"}).size());
}

}  // namespace qvtest
