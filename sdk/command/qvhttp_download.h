// The ranged download exchange of command 106: the device's file data goes straight into the task's partial
// file at its own offsets, with progress, cancel and resume checkpoints; a JSON reply is read into resp.
#pragma once

#include <cstdint>

#include "link/qvhttp.h"

// Sizes of the data loop.
constexpr int QVHTTP_DOWNLOAD_BLOCK = 16384;  // progress step: one callback per block of data
constexpr int QVHTTP_DOWNLOAD_READ = 262144;  // largest read from the connection (and write to the file)
// The partial file's name is checked (a file removed under the download ends it with QV_ERR_PARTIAL_GONE)
// before the first read and then once per this many bytes.
constexpr int64_t QVHTTP_NAME_CHECK_BYTES = 4 << 20;
// A durable checkpoint (data synced, then the position recorded) is made when more than this many seconds
// have passed since the attempt's start or its last one.
constexpr int QVHTTP_RESUME_SAVE_SECONDS = 15;

// Runs one download over a pooled connection. File data needs the request's task with: `fd` (the partial
// file, written with pwrite at absolute offsets), `cfg_stream` (resume file, or null: no records),
// `range_list`, `tmp_path` (null: not watched), `id_path` (null: none to sync), and
// the range asked for: `cur_progress` = the requested start, `total_progress` = the expected end (0: any
// length is taken, as for a log). The device's range must start at the requested start and, when an end is
// expected, end there; reads are cut at its end. Results:
//   0 the whole range written (bytes done = total = the end), or a JSON reply read into resp;
//   QV_ERR_DL_NO_TYPE a reply that is neither usable file data nor JSON (other Content-Type, unreadable or
//   mismatched
//         range, no length); QV_ERR_DL_CLOSED the device closed early; QV_ERR_RECV no reply or no data within
//         the time-out;
//   QV_ERR_PARTIAL_GONE the partial file vanished; QV_ERR_NET send/receive failure; the local write (or the
//   look at the partial file's name) failed: the fault's result by its errno (qv_local_fault: the disk full,
//   read-only, gone ...); QV_ERR_CANCELLED cancelled before the end; the pool's or read_chunk's code.
// With a resume file: the record is written with this boot's mark once the first read leaves the transfer
// unfinished, and durable checkpoints follow (see QVHTTP_RESUME_SAVE_SECONDS); an attempt that stops short
// after writing data past the last one makes one more before it returns.
// The connection goes back to the pool only when the reply was consumed exactly.
int qvhttp_download(qvhttp_request *r);
