/*
 * Creates, empties and frees request contexts, releasing just the four malloc'd texts and never
 * closing fd.
 */
#include "base/client_file_task.h"

#include <cstdlib>
#include <new>

client_file_task *client_file_task_new() {
    auto *t = new (std::nothrow) client_file_task{};
    if (t) t->fd = -1;
    return t;
}

namespace {

void free_owned(client_file_task *task) {
    std::free(task->reserved);
    std::free(task->usb_value);
    std::free(task->userdb_value);
    std::free(task->recentdb_value);
}

}  // namespace

void client_file_task_free(client_file_task *task) {
    if (!task) return;
    free_owned(task);
    delete task;
}

void client_file_task_clear(client_file_task *task) {
    if (!task) return;
    free_owned(task);
    // Rebuilt in place, since the atomic members rule out assignment; the address survives, but id
    // and list links are zeroed.
    task->~client_file_task();
    new (task) client_file_task{};
    task->fd = -1;
}
