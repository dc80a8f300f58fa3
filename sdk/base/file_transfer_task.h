// Whether a task is a file's transfer, which the program's transfer job tries again when the road to the
// device fails, and whose failures it says (QV_LOG_ROAD).
#pragma once

#include <cstdint>

#include "base/client_file_task.h"

// The task types of a file's transfer (the runtime's PPC_TASK_UPLOAD and PPC_TASK_DOWNLOAD are these).
inline constexpr int32_t QV_TASK_TYPE_UPLOAD = 1;
inline constexpr int32_t QV_TASK_TYPE_DOWNLOAD = 2;

inline bool is_file_transfer(const client_file_task *task) {
    return task && (task->task_type == QV_TASK_TYPE_UPLOAD || task->task_type == QV_TASK_TYPE_DOWNLOAD);
}
