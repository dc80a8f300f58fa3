// Opening a file that the SDK keeps beside a user's file (a download's partial data, its resume record and
// its id) without being led elsewhere by what someone who can write the folder put at the name: a symbolic
// link, a second name of another file, a FIFO, a folder, or another user's file.
#pragma once

#include <sys/types.h>

// Opens `path` with `flags` (O_CREAT and O_EXCL allowed, `mode` for a new file), never following a symbolic
// link at its last component and never waiting on a FIFO, and keeps the descriptor only when it is a regular
// file with one name, owned by this process's user. The descriptor (blocking, close-on-exec), or -1 with
// errno set: ELOOP a symbolic link, EMLINK a file with more names, EPERM another user's file, EISDIR a
// folder, ENXIO or EINVAL a FIFO or another kind of file, or the open's own errno (ENOENT, EEXIST...). A
// refusal (every errno named here but the open's own) is logged with the path and the reason.
int qv_open_own_file(const char *path, int flags, mode_t mode);
