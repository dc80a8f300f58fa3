/*
 * Keeps the resume state of a download as a linked list of byte ranges and stores it as a row of
 * fixed-size images. Writing goes from the list through list_image and record_to_image to a file
 * or an open stream; reading goes back through record_from_image and add_record_to_list. A mark of
 * the current boot may travel with the images, and resume_point uses it to decide how much of the
 * data already present can be kept. The caller owns the nodes and frees them with
 * destory_record_list.
 */
#include "base/record_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/own_file.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"

static_assert(sizeof(record_dnode) == QV_RECORD_IMAGE_SIZE, "record image is the in-memory record");

// New records go to the front, and cur starts at 0 from calloc, so a caller with a known position
// sets it afterwards, as read_list_from_stream does.
int add_record_to_list(record_dnode **head, int32_t index, int64_t start, int64_t end) {
    auto *node =
        head != nullptr ? static_cast<record_dnode *>(std::calloc(1, sizeof(record_dnode))) : nullptr;
    if (node == nullptr) {
        QV_LOG_DEBUG("add record error");
        return QV_ERR_FAILED;
    }
    node->index = index;
    node->start = start;
    node->end = end;
    node->next = *head;
    *head = node;
    return 0;
}

// The link that points at the first record whose end equals the key, or null.
static record_dnode **find_link(record_dnode **head, int64_t end) {
    // Returning the link rather than the node lets the caller unhook the head like any other
    // record. Of several records with the same end, the one nearest the head is found.
    for (record_dnode **link = head; *link != nullptr; link = &(*link)->next)
        if ((*link)->end == end) return link;
    return nullptr;
}

int del_record_from_list_for_index(record_dnode **head, int64_t end) {
    if (head == nullptr || *head == nullptr) {
        QV_LOG_DEBUG("header is NULL");
        return QV_ERR_ARG;
    }
    // An end that isn't in the list changes nothing and still counts as success.
    if (record_dnode **link = find_link(head, end)) {
        record_dnode *gone = *link;
        *link = gone->next;
        std::free(gone);
    }
    return 0;
}

int update_record_for_index(record_dnode **head, int64_t end, int64_t cur) {
    if (head == nullptr || *head == nullptr) {
        QV_LOG_DEBUG("header is NULL");
        return QV_ERR_ARG;
    }
    if (record_dnode **link = find_link(head, end)) (*link)->cur = cur;
    return 0;
}

int destory_record_list(record_dnode *list) {
    if (list == nullptr) return QV_ERR_ARG;
    while (list != nullptr) {
        record_dnode *next = list->next;
        std::free(list);
        list = next;
    }
    QV_LOG_DEBUG("free succ");
    return 0;
}

void display_record_dnode(const record_dnode *head) {
    int i = 0;
    for (const record_dnode *n = head; n != nullptr; n = n->next, ++i)
        QV_LOG_DEBUG("i = %d,index = %d,start = %lld,end = %lld,cur = %lld", i, n->index,
                     static_cast<long long>(n->start), static_cast<long long>(n->end),
                     static_cast<long long>(n->cur));
}

void record_to_image(const record_dnode *rec, unsigned char image[QV_RECORD_IMAGE_SIZE], uint64_t mark) {
    // Bytes that no field fills are zeroed, so record_mark gives 0 for an image stored without a
    // mark.
    std::memset(image, 0, QV_RECORD_IMAGE_SIZE);
    std::memcpy(image + 0, &rec->index, 4);
    std::memcpy(image + 8, &rec->start, 8);
    std::memcpy(image + 16, &rec->cur, 8);
    std::memcpy(image + 24, &rec->end, 8);
    if (mark != 0) {
        std::memcpy(image + 4, &QV_RECORD_MARK_TAG, 4);
        std::memcpy(image + 32, &mark, 8);
    }
}

uint64_t record_mark(const unsigned char image[QV_RECORD_IMAGE_SIZE]) {
    uint32_t tag = 0;
    uint64_t mark = 0;
    std::memcpy(&tag, image + 4, 4);
    std::memcpy(&mark, image + 32, 8);
    return tag == QV_RECORD_MARK_TAG ? mark : 0;
}

uint64_t qv_boot_mark() {
    static const uint64_t mark = [] {
        char id[64] = {};
        FILE *f = std::fopen("/proc/sys/kernel/random/boot_id", "re");
        const size_t n = f != nullptr ? std::fread(id, 1, sizeof id - 1, f) : 0;
        if (f != nullptr) std::fclose(f);
        // An unreadable or short id gives 0, which stands for no mark; that is why a hash of 0 is
        // turned into 1 below.
        if (n < 32) return uint64_t{0};       // a boot id is 36 characters
        uint64_t h = 1469598103934665603ULL;  // FNV-1a of the text
        for (size_t i = 0; i < n && id[i] != '\n'; ++i)
            h = (h ^ static_cast<unsigned char>(id[i])) * 1099511628211ULL;
        return h != 0 ? h : 1;
    }();
    return mark;
}

int64_t resume_point(const record_dnode &rec, uint64_t mark, int64_t have) {
    if (rec.start < 0 || rec.start > rec.cur || rec.cur > rec.end || rec.cur > have) return -1;
    // Within the same boot, bytes written past cur are still there even if they weren't synced;
    // after a restart of the machine only those below cur are sure. With start 0, cur 100, end
    // 1000 and have 500, a matching mark gives 500 and another mark 100; have 1200 with a matching
    // mark gives 999.
    if (mark == 0 || mark != qv_boot_mark()) return rec.cur;
    // Exactly the whole file: complete, nothing to ask. Longer than the file: not all ours, the last byte is
    // asked again (and the rest cut off).
    return std::max(rec.cur, have == rec.end ? rec.end : std::min(have, rec.end - 1));
}

void record_from_image(const unsigned char image[QV_RECORD_IMAGE_SIZE], record_dnode *rec) {
    std::memcpy(&rec->index, image + 0, 4);
    std::memcpy(&rec->start, image + 8, 8);
    std::memcpy(&rec->cur, image + 16, 8);
    std::memcpy(&rec->end, image + 24, 8);
}

static std::vector<unsigned char> list_image(const record_dnode *head, uint64_t mark = 0) {
    std::vector<unsigned char> out;
    for (const record_dnode *n = head; n != nullptr; n = n->next) {
        size_t at = out.size();
        out.resize(at + QV_RECORD_IMAGE_SIZE);
        record_to_image(n, out.data() + at, mark);
    }
    return out;
}

int write_list_to_file(const char *path, const record_dnode *head) {
    if (path == nullptr) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    // The temporary file lies in the same folder so that rename can replace the target in one
    // step; until then the old file stays whole.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        QV_LOG_ERROR("open file error[errno = %d]", errno);
        return QV_ERR_FAILED;
    }
    std::vector<unsigned char> image = list_image(head);
    size_t done = 0;
    while (done < image.size()) {
        ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    int err = errno;
    // The data is synced before the rename, so a crash can't leave the name pointing at contents
    // that never reached the disk.
    bool ok = done == image.size() && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
    if (!ok) err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmp.c_str(), path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        QV_LOG_ERROR("enRet = %zd,errno = %d", static_cast<ssize_t>(done), err);
        return QV_ERR_FAILED;
    }
    return 0;
}

int write_list_to_stream(FILE *stream, const record_dnode *head, uint64_t mark) {
    if (stream == nullptr) {
        QV_LOG_ERROR("para is null");
        return QV_ERR_ARG;
    }
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        QV_LOG_ERROR("fseek error,errno = %d", errno);
        return QV_ERR_FAILED;
    }
    // An empty list leaves the stream's contents as they were, while write_list_to_file replaces
    // the file with an empty one.
    if (head == nullptr) return 0;
    std::vector<unsigned char> image = list_image(head, mark);
    size_t n = std::fwrite(image.data(), 1, image.size(), stream);
    // The flush must come before the truncation below, which works on the descriptor under the
    // stream. The cut matters when the list got shorter: 1 record written over an earlier 3 would
    // leave 2 stale ones to be read back.
    if (n != image.size() || std::fflush(stream) != 0) {
        QV_LOG_ERROR("enRet = %lu,errno = %d", static_cast<unsigned long>(n), errno);
        return QV_ERR_FAILED;
    }
    // No sync: the download writes a position only once the data below it is on the disk, so any version
    // of this file that a crash leaves behind vouches for durable data only.
    if (ftruncate(fileno(stream), static_cast<off_t>(image.size())) != 0) {
        QV_LOG_ERROR("truncate error,errno = %d", errno);
        return QV_ERR_FAILED;
    }
    return 0;
}

// Records are added to the list already at *head, so it must be null or a valid list. Each goes to
// the front: images A, B, C come back as C, B, A, and first_mark belongs to A. A cut-off last
// image is dropped and not counted.
int read_list_from_stream(FILE *stream, record_dnode **head, uint64_t *first_mark) {
    if (first_mark != nullptr) *first_mark = 0;
    if (stream == nullptr || head == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) return QV_ERR_FAILED;
    int count = 0;
    unsigned char image[QV_RECORD_IMAGE_SIZE];
    for (;;) {
        size_t n = std::fread(image, 1, sizeof image, stream);
        if (n != sizeof image) {
            // The normal end: end of file, a partial trailing record or a read error.
            QV_LOG_DEBUG("fread error,enRet = %lu,errno = %d", static_cast<unsigned long>(n), errno);
            break;
        }
        record_dnode rec{};
        record_from_image(image, &rec);
        if (count == 0 && first_mark != nullptr) *first_mark = record_mark(image);
        if (add_record_to_list(head, rec.index, rec.start, rec.end) != 0) break;
        (*head)->cur = rec.cur;
        ++count;
        if (std::feof(stream)) break;
    }
    std::clearerr(stream);
    return count;
}

int read_list_from_file(const char *path, record_dnode **head) {
    const int fd = path != nullptr && head != nullptr ? qv_open_own_file(path, O_RDONLY, 0) : -1;
    FILE *fp = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (fp == nullptr) {
        QV_LOG_ERROR("fopen error[errno:%d]", errno);
        if (fd >= 0) ::close(fd);
        return QV_ERR_FAILED;
    }
    const int count = read_list_from_stream(fp, head);
    // fclose closes the descriptor too; only a failed fdopen leaves it to be closed by hand.
    std::fclose(fp);
    return count;
}

FILE *open_resume_stream(const char *path, bool create_new) {
    if (path == nullptr) return nullptr;
    // With create_new an existing name fails with EEXIST; otherwise neither these flags nor the r+
    // mode empty the file, so a stored record can still be read.
    int fd = qv_open_own_file(path, O_RDWR | O_CREAT | (create_new ? O_EXCL : 0), 0644);
    if (fd < 0) {
        QV_LOG_ERROR("open file errno[errno = %d]", errno);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r+");
    if (fp == nullptr) {
        QV_LOG_ERROR("open file errno[errno = %d]", errno);
        ::close(fd);
    }
    return fp;
}
