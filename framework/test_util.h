// Waiting in the framework tests: spin the main thread's event loop until a condition holds; the threads
// of the process by name.
#pragma once

#include <dirent.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <fstream>
#include <functional>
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

// The threads of this process named `name` now (ours name theirs); -1 when they cannot be listed.
inline int threadsNamed(const std::string &name) {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    closedir(d);
    return n;
}

}  // namespace fwtest
