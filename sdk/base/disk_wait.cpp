/*
 * Keeps one process-wide table, under a mutex, of request ids with disk work under way. Each
 * marked DiskWait raises its id's depth while it lives, and disk_wait_ms reads the entry's age.
 */
#include "base/disk_wait.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "base/client_file_task.h"

namespace qv {
namespace {

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Waits {
    std::mutex mu;
    std::map<int64_t, std::pair<int64_t, int>> by_id;  // id: (the outermost operation's start, depth)
};

Waits &waits() {
    static Waits *w = new Waits;  // used by request threads up to the process's end
    return *w;
}

}  // namespace

DiskWait::DiskWait(const client_file_task *task) {
    if (!task) return;
    // Copied, so the destructor needs neither the task nor an unchanged id.
    id_ = task->id.load();
    marked_ = true;
    Waits &w = waits();
    const std::lock_guard<std::mutex> lock(w.mu);
    // An id already present keeps its first start: operations nested at 100 and 250 ms leave (100,
    // 2).
    auto [it, added] = w.by_id.try_emplace(id_, steady_ms(), 0);
    (void)added;
    ++it->second.second;
}

DiskWait::~DiskWait() {
    if (!marked_) return;
    Waits &w = waits();
    const std::lock_guard<std::mutex> lock(w.mu);
    const auto it = w.by_id.find(id_);
    if (it != w.by_id.end() && --it->second.second <= 0) w.by_id.erase(it);
}

int64_t disk_wait_ms(int64_t id) {
    Waits &w = waits();
    const std::lock_guard<std::mutex> lock(w.mu);
    const auto it = w.by_id.find(id);
    // At least 1, because 0 means no operation, even for one begun this millisecond.
    return it == w.by_id.end() ? 0 : std::max<int64_t>(steady_ms() - it->second.first, 1);
}

}  // namespace qv
