/*
 * Exercises the record list in memory, as 40-byte images, and through files and resume streams.
 * Tests build a list with `make`, run one operation, compare the flattened result from `items`,
 * and free the nodes by hand. File tests work in their own temporary directory, where `slurp`
 * reads and `put` plants raw bytes, so sizes on disk are checked apart from the reader. Reading
 * pushes each record onto the front, so the lists expected after a read run opposite to the
 * written order.
 */
#include "base/record_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {
using Rec = std::tuple<int32_t, int64_t, int64_t, int64_t>;  // index, start, cur, end

// Copies the values in head-to-tail order and leaves the nodes alone, so the caller still has to
// free the list. A null head gives an empty vector, and a single record on the stack with a null
// `next` works as a list of one.
std::vector<Rec> items(const record_dnode *n) {
    std::vector<Rec> v;
    for (; n != nullptr; n = n->next) v.emplace_back(n->index, n->start, n->cur, n->end);
    return v;
}

// Builds a list whose head-to-tail order is `recs`.
record_dnode *make(const std::vector<Rec> &recs) {
    record_dnode *head = nullptr;
    // Each add goes in front, so walking the input backwards restores its order: for {A, B}, B is
    // added first, then A lands ahead of it.
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
        EXPECT_EQ(add_record_to_list(&head, std::get<0>(*it), std::get<1>(*it), std::get<3>(*it)), 0);
        // Adding always sets `cur` to 0. The record just added is the head, so its wanted position
        // is filled in here.
        head->cur = std::get<2>(*it);
    }
    return head;
}

struct TempDir {
    std::filesystem::path dir;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/qv_records_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    // Runs also when a failed ASSERT leaves the test early.
    ~TempDir() { std::filesystem::remove_all(dir); }
    std::string file(const char *name) const { return (dir / name).string(); }
};

// Copies raw bytes, whitespace included. A file that cannot be opened reads as an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller opens it.
void put(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(RecordList, AddPutsNewRecordsInFrontWithCurZero) {
    record_dnode *head = nullptr;
    ASSERT_EQ(add_record_to_list(&head, 0, 0, 100), 0);
    ASSERT_EQ(add_record_to_list(&head, 1, 100, 200), 0);
    EXPECT_EQ(items(head), (std::vector<Rec>{{1, 100, 0, 200}, {0, 0, 0, 100}}));
    // A null pointer to the head is refused, unlike a valid pointer to a null head, which is
    // simply an empty list.
    EXPECT_EQ(add_record_to_list(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(destory_record_list(head), 0);
    EXPECT_EQ(destory_record_list(nullptr), -1);
}

TEST(RecordList, UpdateAndDeleteByEndKey) {
    // Records 1 and 2 share the key 20, so their index shows which of them an operation touched.
    const std::vector<Rec> base{{0, 0, 0, 10}, {1, 10, 0, 20}, {2, 20, 0, 20}, {3, 30, 0, 40}};
    struct Case {
        const char *name;
        bool del;
        int64_t key;
        std::vector<Rec> want;
    } cases[] = {
        {"update head", false, 10, {{0, 0, 7, 10}, {1, 10, 0, 20}, {2, 20, 0, 20}, {3, 30, 0, 40}}},
        {"update tail", false, 40, {{0, 0, 0, 10}, {1, 10, 0, 20}, {2, 20, 0, 20}, {3, 30, 7, 40}}},
        {"update first of a duplicate key",
         false,
         20,
         {{0, 0, 0, 10}, {1, 10, 7, 20}, {2, 20, 0, 20}, {3, 30, 0, 40}}},
        {"update no match", false, 99, base},
        {"delete head", true, 10, {{1, 10, 0, 20}, {2, 20, 0, 20}, {3, 30, 0, 40}}},
        {"delete tail", true, 40, {{0, 0, 0, 10}, {1, 10, 0, 20}, {2, 20, 0, 20}}},
        {"delete first of a duplicate key", true, 20, {{0, 0, 0, 10}, {2, 20, 0, 20}, {3, 30, 0, 40}}},
        {"delete no match", true, 99, base},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case, so a deletion in one does not change the start of the next.
        record_dnode *head = make(base);
        int r =
            c.del ? del_record_from_list_for_index(&head, c.key) : update_record_for_index(&head, c.key, 7);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(items(head), c.want);
        destory_record_list(head);
    }
    // An empty list is an error, while an unmatched key in a list with records returned 0 above.
    record_dnode *empty = nullptr;
    EXPECT_EQ(update_record_for_index(&empty, 10, 1), -1);
    EXPECT_EQ(del_record_from_list_for_index(&empty, 10), -1);
    // Deleting the only record leaves an empty list.
    record_dnode *one = make({{0, 0, 0, 5}});
    EXPECT_EQ(del_record_from_list_for_index(&one, 5), 0);
    EXPECT_EQ(one, nullptr);
    display_record_dnode(nullptr);
}

TEST(RecordList, ImageLayoutAndRoundTrip) {
    // The extremes check sign and full width. In the last record every byte of the three 64-bit
    // fields differs, so a swapped or shifted field shows up.
    const record_dnode cases[] = {
        {0, 0, 0, 0, nullptr},
        {7, 1, 2, 3, nullptr},
        {-1, INT64_MIN, -5, INT64_MAX, nullptr},
        {INT32_MAX, 0x0102030405060708LL, 0x1112131415161718LL, 0x2122232425262728LL, nullptr},
    };
    for (const record_dnode &rec : cases) {
        unsigned char img[QV_RECORD_IMAGE_SIZE];
        // Prefilled with a nonzero byte, so the zero checks below prove that the writer clears the
        // padding and link word itself.
        std::memset(img, 0xee, sizeof img);
        record_to_image(&rec, img);
        int32_t idx;
        int64_t start, cur, end;
        // The fields are picked out at fixed offsets without record_from_image, so one layout
        // mistake made in both directions cannot cancel itself out.
        std::memcpy(&idx, img, 4);
        std::memcpy(&start, img + 8, 8);
        std::memcpy(&cur, img + 16, 8);
        std::memcpy(&end, img + 24, 8);
        EXPECT_EQ(std::make_tuple(idx, start, cur, end),
                  std::make_tuple(rec.index, rec.start, rec.cur, rec.end));
        for (int i : {4, 5, 6, 7}) EXPECT_EQ(img[i], 0) << i;
        for (int i = 32; i < 40; ++i) EXPECT_EQ(img[i], 0) << i;
        // Any padding or link word on disk is accepted.
        std::memset(img + 4, 0xab, 4);
        std::memset(img + 32, 0xcd, 8);
        record_dnode back{};
        // Gives the link a known value that decoding must leave alone, although the image's link
        // word now holds other bytes.
        back.next = const_cast<record_dnode *>(&rec);
        record_from_image(img, &back);
        EXPECT_EQ(items(&rec).front(), std::make_tuple(back.index, back.start, back.cur, back.end));
        EXPECT_EQ(back.next, &rec);
    }
}

TEST(RecordList, AMarkedImageCarriesItsMarkAndNoOtherImageHasOne) {
    const record_dnode rec{3, 10, 20, 30, nullptr};
    unsigned char img[QV_RECORD_IMAGE_SIZE];
    record_to_image(&rec, img, 0x1122334455667788ULL);
    EXPECT_EQ(record_mark(img), 0x1122334455667788ULL);
    record_dnode back{};
    record_from_image(img, &back);
    EXPECT_EQ(items(&back), items(&rec));
    // Reusing the marked buffer shows that writing without a mark also removes the old one.
    record_to_image(&rec, img);
    EXPECT_EQ(record_mark(img), 0u);
    // A link word without the tag (what a writer that kept its link pointer there left) is no mark.
    std::memset(img + 32, 0xcd, 8);
    EXPECT_EQ(record_mark(img), 0u);
    EXPECT_NE(qv_boot_mark(), 0u) << "the boot id is readable here";
    EXPECT_EQ(qv_boot_mark(), qv_boot_mark());
}

TEST(RecordList, ResumePointTakesThePartialFileOnlyUnderThisBootsMark) {
    const uint64_t here = qv_boot_mark();
    // With `here` at 0, the rows meant for this boot would count as unmarked: the third would give
    // 100, not 500.
    if (here == 0) GTEST_SKIP() << "no boot id";
    // With `cur` 100, `end` 1000 and 500 bytes on disk, this boot's mark resumes at 500, any other
    // at 100. A file of 5000 bytes gives 999, one below `end`, and one of 50 bytes, shorter than
    // `cur`, gives -1. Flipping the lowest bit of `here` always yields a different mark; should
    // that be 0, it means no mark and the same results hold.
    const struct {
        const char *name;
        record_dnode rec;
        uint64_t mark;
        int64_t have;
        int64_t expect;
    } cases[] = {
        {"no mark", {0, 0, 100, 1000, nullptr}, 0, 500, 100},
        {"another boot's mark", {0, 0, 100, 1000, nullptr}, here ^ 1, 500, 100},
        {"this boot's mark", {0, 0, 100, 1000, nullptr}, here, 500, 500},
        {"this boot's, nothing past the record", {0, 0, 100, 1000, nullptr}, here, 100, 100},
        {"this boot's, the whole file", {0, 0, 100, 1000, nullptr}, here, 1000, 1000},
        {"another boot's, the whole file", {0, 0, 100, 1000, nullptr}, here ^ 1, 1000, 100},
        {"this boot's, a longer file", {0, 0, 100, 1000, nullptr}, here, 5000, 999},
        {"this boot's, record at the end", {0, 0, 1000, 1000, nullptr}, here, 1000, 1000},
        {"file shorter than the record", {0, 0, 100, 1000, nullptr}, here, 50, -1},
        {"position before the start", {0, 200, 100, 1000, nullptr}, here, 500, -1},
        {"position past the end", {0, 0, 1100, 1000, nullptr}, here, 5000, -1},
        {"negative start", {0, -1, 100, 1000, nullptr}, 0, 500, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(resume_point(c.rec, c.mark, c.have), c.expect) << c.name;
}

TEST(RecordList, FileWriteReadReversesAndKeepsExistingRecordsBehind) {
    TempDir t;
    const std::string path = t.file("a.cfg");
    record_dnode *abc = make({{0, 0, 5, 10}, {1, 10, 15, 20}, {2, 20, 25, 30}});
    ASSERT_EQ(write_list_to_file(path.c_str(), abc), 0);
    // Three images of 40 bytes.
    EXPECT_EQ(slurp(path).size(), 120u);
    EXPECT_EQ(std::filesystem::directory_iterator(t.dir)->path().filename(), "a.cfg");  // no temp left
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps all permission bits, the special ones included.
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // a resume record is the program's own

    // This record is in the list before the read, so it must end up last and is not part of the
    // returned count of 3.
    record_dnode *got = make({{9, 90, 0, 99}});
    EXPECT_EQ(read_list_from_file(path.c_str(), &got), 3);
    EXPECT_EQ(items(got),
              (std::vector<Rec>{{2, 20, 25, 30}, {1, 10, 15, 20}, {0, 0, 5, 10}, {9, 90, 0, 99}}));
    destory_record_list(got);
    destory_record_list(abc);

    // An empty list gives an empty file, replacing the old content.
    EXPECT_EQ(write_list_to_file(path.c_str(), nullptr), 0);
    EXPECT_EQ(slurp(path).size(), 0u);
    record_dnode *none = nullptr;
    EXPECT_EQ(read_list_from_file(path.c_str(), &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(read_list_from_file(t.file("missing").c_str(), &none), -1);
    // The parent folder does not exist, so nothing can be created there, even for an empty list.
    EXPECT_EQ(write_list_to_file(t.file("no/such/dir").c_str(), nullptr), -1);
}

TEST(RecordList, TruncatedFileFromAKilledWriterReadsWholeRecordsOnly) {
    TempDir t;
    const std::string path = t.file("b.cfg");
    record_dnode *two = make({{0, 0, 4096, 8192}, {1, 8192, 0, 9000}});
    ASSERT_EQ(write_list_to_file(path.c_str(), two), 0);
    const std::string full = slurp(path);
    // Lengths on both sides of the record boundary: 0, 1 and 39 hold no whole record, 40, 41 and
    // 79 hold one. The integer division below gives the same counts.
    for (size_t len : {size_t{0}, size_t{1}, size_t{39}, size_t{40}, size_t{41}, size_t{79}}) {
        SCOPED_TRACE(len);
        put(path, full.substr(0, len));
        record_dnode *got = nullptr;
        int n = read_list_from_file(path.c_str(), &got);
        EXPECT_EQ(n, static_cast<int>(len / 40));
        if (n == 1) {
            EXPECT_EQ(items(got), (std::vector<Rec>{{0, 0, 4096, 8192}}));
        }
        // Below 40 bytes the list is still null; the error returned for that is of no interest
        // here.
        destory_record_list(got);
    }
    destory_record_list(two);
}

TEST(RecordList, StreamRewriteShorterLeavesExactlyTheNewList) {
    TempDir t;
    const std::string path = t.file("c.cfg");
    FILE *fp = open_resume_stream(path.c_str());
    ASSERT_NE(fp, nullptr);
    record_dnode *three = make({{0, 0, 1, 10}, {1, 10, 11, 20}, {2, 20, 21, 30}});
    ASSERT_EQ(write_list_to_stream(fp, three), 0);
    // The stream is still open while the path is read separately, so the size is right only if the
    // write was flushed.
    EXPECT_EQ(slurp(path).size(), 120u);
    record_dnode *got = nullptr;
    EXPECT_EQ(read_list_from_file(path.c_str(), &got), 3);
    EXPECT_EQ(items(got), (std::vector<Rec>{{2, 20, 21, 30}, {1, 10, 11, 20}, {0, 0, 1, 10}}));
    destory_record_list(got);

    // A checkpoint: update by end key, then a shorter list over the same stream.
    ASSERT_EQ(update_record_for_index(&three, 10, 9), 0);
    ASSERT_EQ(del_record_from_list_for_index(&three, 30), 0);
    ASSERT_EQ(write_list_to_stream(fp, three), 0);
    // Two images. Without the cut, the third image of the earlier write would remain at offset 80
    // and be read as a record.
    EXPECT_EQ(slurp(path).size(), 80u);
    got = nullptr;
    EXPECT_EQ(read_list_from_file(path.c_str(), &got), 2);
    // The record with `end` 10 now has `cur` 9 instead of 1, and the one with `end` 30 is gone.
    EXPECT_EQ(items(got), (std::vector<Rec>{{1, 10, 11, 20}, {0, 0, 9, 10}}));
    destory_record_list(got);

    // An empty list leaves the bytes untouched.
    const std::string before = slurp(path);
    EXPECT_EQ(write_list_to_stream(fp, nullptr), 0);
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(write_list_to_stream(nullptr, three), -1);
    destory_record_list(three);
    std::fclose(fp);
}

TEST(RecordList, TheStreamKeepsTheMarkOfItsFirstRecord) {
    TempDir t;
    const std::string path = t.file("m.cfg");
    FILE *fp = open_resume_stream(path.c_str());
    ASSERT_NE(fp, nullptr);
    record_dnode *one = make({{0, 0, 5, 10}});
    // The unmarked write comes second over the same stream, so it must also clear the mark 77 left
    // by the first.
    for (const uint64_t mark : {uint64_t{77}, uint64_t{0}}) {
        ASSERT_EQ(write_list_to_stream(fp, one, mark), 0);
        record_dnode *got = nullptr;
        // Starts at a value that is neither mark, so the second round proves that 0 is really
        // stored.
        uint64_t read = 1234;
        // Reading moves the stream's position, yet the next round's write still replaces the
        // record, because it starts from offset 0.
        EXPECT_EQ(read_list_from_stream(fp, &got, &read), 1);
        EXPECT_EQ(read, mark);
        EXPECT_EQ(items(got), items(one));
        destory_record_list(got);
    }
    std::fclose(fp);
    destory_record_list(one);
}

TEST(RecordList, OpeningTheResumeStreamKeepsTheSavedCheckpoint) {
    TempDir t;
    const std::string path = t.file("d.cfg");
    record_dnode *one = make({{0, 0, 5000, 10000}});
    ASSERT_EQ(write_list_to_file(path.c_str(), one), 0);
    // A new attempt opens the stream and fails before its first block.
    FILE *fp = open_resume_stream(path.c_str());
    // Closing without a write must leave the saved record as it was, so a failed attempt loses no
    // progress.
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    record_dnode *got = nullptr;
    EXPECT_EQ(read_list_from_file(path.c_str(), &got), 1);
    EXPECT_EQ(items(got), items(one));
    destory_record_list(got);
    destory_record_list(one);

    struct stat st {};
    const std::string fresh = t.file("new.cfg");
    fp = open_resume_stream(fresh.c_str());
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // Opening creates the missing file but writes nothing into it.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(open_resume_stream(t.file("no/dir").c_str()), nullptr);
}
}  // namespace
