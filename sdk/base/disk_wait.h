// A request's own local disk operation under way (a download's write, sync or placement, an upload's read of
// its source), by the request's id: a disk that hangs (a share whose server is away, a FUSE daemon stopped)
// holds the request's thread in the kernel, out of reach of its cancel, and the caller asks from another
// thread how long it has been held. Disk operations of one request nest: the outermost one's start counts.
#pragma once

#include <cstdint>

struct client_file_task;

namespace qv {

class DiskWait {
  public:
    // Nothing is marked for a null task.
    explicit DiskWait(const client_file_task *task);
    ~DiskWait();
    DiskWait(const DiskWait &) = delete;
    DiskWait &operator=(const DiskWait &) = delete;

  private:
    int64_t id_ = 0;
    bool marked_ = false;
};

// How long (ms) the request `id`'s disk operation under way has been waiting; 0 when none is.
int64_t disk_wait_ms(int64_t id);

}  // namespace qv
