// Byte-range records of transfers: the missing ranges of an upload check and a download's resume state.
// A list belongs to one transfer and is used by one thread at a time; records are found by `end`.
//
// Resume file: back-to-back 40-byte record images, host byte order, no header:
//   0 index (int32) | 4 padding | 8 start | 16 cur | 24 end | 32 link word
// A trailing partial record is ignored by readers. Padding and link word are zero, or a boot mark: the tag
// QV_RECORD_MARK_TAG in the padding and the mark (qv_boot_mark) of the boot that wrote the record in the link
// word. Any other padding or link word is read as no mark.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/file_types.h"

inline constexpr size_t QV_RECORD_IMAGE_SIZE = 40;
inline constexpr uint32_t QV_RECORD_MARK_TAG = 0x4b52414d;  // "MARK" in the padding of a marked image

// The mark of this boot of the machine (a digest of the kernel's boot id, never 0), or 0 when it cannot be
// read. Read once per process.
uint64_t qv_boot_mark();

// The position a download may resume from, given the resume file's first record `rec`, that record's mark
// and the `have` bytes of the partial file; -1 when the record is not consistent with it. A record's `cur`
// is data made durable before the record was written, so it holds after a crash too. A record marked in this
// boot also vouches for every byte the partial file holds (the download writes the file in order and, after
// an earlier boot's record, cuts it back to `cur` before it writes): they are in the page cache, written or
// not, so a killed process loses none of them. A partial file of exactly `end` bytes in this boot is
// complete (its placement failed, or a kill came before it): `end`, it is only placed. One longer than that
// is cut below `end` (one byte is asked again).
int64_t resume_point(const record_dnode &rec, uint64_t mark, int64_t have);

// Puts a new zeroed record {index, start, cur 0, end} in front of the list: 0, or QV_ERR_FAILED without
// memory (the list unchanged).
int add_record_to_list(record_dnode **head, int32_t index, int64_t start, int64_t end);
// Unlinks and frees the first record whose `end` equals the key: QV_ERR_ARG for an empty list, else 0 (also
// when nothing matched).
int del_record_from_list_for_index(record_dnode **head, int64_t end);
// Sets `cur` of the first record whose `end` equals the key: QV_ERR_ARG for an empty list, else 0 (also when
// nothing matched).
int update_record_for_index(record_dnode **head, int64_t end, int64_t cur);
// Frees every record: 0, or QV_ERR_ARG for an empty list. The caller forgets its head afterwards.
int destory_record_list(record_dnode *list);
// One debug line per record.
void display_record_dnode(const record_dnode *head);

// The 40-byte image of one record (padding and link word zero, or the mark when `mark` is not 0), and back
// (padding and link word ignored; the record's link is left alone). record_mark reads an image's mark (0
// when it has none).
void record_to_image(const record_dnode *rec, unsigned char image[QV_RECORD_IMAGE_SIZE], uint64_t mark = 0);
void record_from_image(const unsigned char image[QV_RECORD_IMAGE_SIZE], record_dnode *rec);
uint64_t record_mark(const unsigned char image[QV_RECORD_IMAGE_SIZE]);

// Replaces the file with the list's images (an empty list gives an empty file; mode 0600). The new content
// is written to a temporary file beside it, synced and renamed over the path, so a reader sees the old file
// or the new one, never a mix. 0, or QV_ERR_FAILED ("open file error[errno = %d]") when it cannot be written.
int write_list_to_file(const char *path, const record_dnode *head);
// Rewrites the stream from offset 0 with the list's images (each carrying `mark` when it is not 0), flushes
// and cuts the file to exactly that length, so a shorter list leaves no stale records behind. Not synced:
// whichever version a crash leaves is one that was written, or none. An empty list writes nothing and leaves
// the stream as it is: 0. QV_ERR_ARG for a missing stream, QV_ERR_FAILED for a failed write, flush or cut.
int write_list_to_stream(FILE *stream, const record_dnode *head, uint64_t mark = 0);
// Reads the file's whole records onto the front of the list (so the list runs in the reverse of the
// file's order): the count read, or QV_ERR_FAILED when the file cannot be opened (list unchanged). The file
// is opened as the SDK's own (qv_open_own_file): a link, FIFO or folder at the name is not read.
int read_list_from_file(const char *path, record_dnode **head);
// The same from an open resume stream, read from its start: the count read, or QV_ERR_FAILED. With
// `first_mark`, the mark of the file's first record (0 without one, or without records).
int read_list_from_stream(FILE *stream, record_dnode **head, uint64_t *first_mark = nullptr);

// Opens a resume file for checkpoints without emptying it (created with mode 0644 when missing; with
// `create_new` it must not exist yet), so the state saved by an earlier attempt survives until the first new
// checkpoint replaces it. Opened as the SDK's own file (qv_open_own_file). Null on failure, errno set.
FILE *open_resume_stream(const char *path, bool create_new = false);
