// How often a thread of this process went to sleep: its voluntary context switches, found by the name it
// gave itself. A thread that waits for work wakes about as often as it sleeps.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qvtest {

// The voluntary context switches so far of this process's threads named `name`, summed; -1 when none is.
inline long thread_wakes(const std::string &name) {
    long out = -1;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string got;
        std::getline(comm, got);
        if (got != name) continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                out = (out < 0 ? 0 : out) + std::atol(line.c_str() + 24);
    }
    if (d != nullptr) closedir(d);
    return out;
}

}  // namespace qvtest
