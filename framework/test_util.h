// Waiting in the framework tests: spin the main thread's event loop until a condition holds; the threads
// of the process by name.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace fwtest {

// Processes events until `cond` holds; false after `ms` (at most 5 s by default).
inline bool spinUntil(const std::function<bool()> &cond, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(200);
    }
    return true;
}

// Processes the events queued so far.
inline void drain() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// True when the task at `dir` (/proc/self/task/<tid>) is exiting: it has left its code for good. A joined
// thread stays listed a moment after the join returns (the kernel wakes the joiner before it unlists the
// thread), so a count of live threads skips these.
inline bool taskExiting(const std::string &dir) {
    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // gone already
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long flags = 0;
    for (int i = 0; i < 7 && fields >> field; ++i)  // state ppid pgrp session tty tpgid flags
        if (i == 6) flags = std::stoul(field);
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    return (flags & kExiting) != 0;
}

// The kernel ids of this process's live threads named `name` now (ours name theirs).
inline std::set<pid_t> threadIdsNamed(const std::string &name) {
    std::set<pid_t> out;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name && !taskExiting(dir)) out.insert(std::atoi(e->d_name));
    }
    closedir(d);
    return out;
}

// How many live threads of this process are named `name` now.
inline int threadsNamed(const std::string &name) {
    return static_cast<int>(threadIdsNamed(name).size());
}

}  // namespace fwtest
