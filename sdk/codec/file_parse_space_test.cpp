/*
 * Checks how user-space replies (148) and GPS listings (157) are parsed, both as whole replies
 * and, for GPS, chunk by chunk. Whole replies are built as JSON text, passed through
 * `file_parse_process` on a `client_info`, and judged by the return code and the fields filled in.
 * Chunks go straight to `parser_FileTaskGPS` on a task, and `destroy_FileTaskGPS` must run after
 * each one to release its holder. State left in a reused record or task carries into the next
 * parse, so the order of calls within a test matters.
 */
#include "codec/file_parse_space.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/client_file_task.h"
#include "base/qv_log.h"
#include "codec/file_list.h"
#include "codec/file_process.h"
#include "codec/parse_harness_test.h"

namespace {

// `data` is pasted in as raw JSON, so a caller can supply an array, an object or a quoted text. An
// empty `data` drops the key altogether: `envelope(157, "")` gives
// `{"header":{"cmd":157,"error":0}}`.
std::string envelope(int cmd, const std::string &data, int error = 0) {
    return R"({"header":{"cmd":)" + std::to_string(cmd) + R"(,"error":)" + std::to_string(error) + "}" +
           (data.empty() ? "" : R"(,"data":)" + data) + "}";
}

// The reply text lives on the heap only for the duration of the parse, and the pointer is cleared
// afterwards so that a record used for several replies never holds a freed buffer. Everything else
// in `ci`, such as `count` and `file_list`, is left for the next call.
int apply(client_info &ci, int cmd, const std::string &data, int error = 0) {
    ci.cmd = cmd;
    ci.recv_buf = strdup(envelope(cmd, data, error).c_str());
    int r = file_parse_process(&ci);
    std::free(ci.recv_buf);
    ci.recv_buf = nullptr;
    return r;
}

using parse_harness::free_holder;
using parse_harness::names;

// Builds one listing entry, leaving out the key named by `skip`; the default empty text matches
// none of the keys. The longitude is written as a bare number and the latitude as a quoted text,
// so a complete entry exercises both forms.
std::string gps_entry(const char *name, const char *skip = "") {
    std::string e = "{";
    auto add = [&](const char *k, const std::string &v) {
        // A comma is added only once something follows the opening brace, so skipping the first
        // key still gives valid JSON.
        if (std::strcmp(k, skip) != 0) e += std::string(e.size() > 1 ? "," : "") + "\"" + k + "\":" + v;
    };
    add("filePath", std::string("\"/g/") + name + "\"");
    add("fileName", std::string("\"") + name + "\"");
    add("GPSLongtitude", "113.25");
    add("GPSLatitude", "\"22.5\"");
    add("bucketId", "6");
    return e + "}";
}

}  // namespace

TEST(UserSpace, FieldsAndRequiredKeys) {
    // Several sizes are above 4294967295, so a value passed through 32 bits anywhere on the way
    // would come out different.
    const std::string full =
        R"([{"userName":"alice","usedSpace":5000000000,"allocateSpace":7,"diskTotalSize":8000000000,
            "diskFreeSize":3000000000,"systemSpaceSize":11,"limitSet":1}])";
    user_space_dnode us{};
    client_info ci{};
    ci.p_user_space_info = &us;
    ASSERT_EQ(apply(ci, 148, full), 0);
    EXPECT_STREQ(us.userName, "alice");
    EXPECT_EQ(us.usedSpace, 5000000000LL);
    EXPECT_EQ(us.allocateSpace, 7);
    EXPECT_EQ(us.diskTotalSize, 8000000000LL);
    EXPECT_EQ(us.diskFreeSize, 3000000000LL);
    EXPECT_EQ(us.sysSpaceSize, 11);
    EXPECT_EQ(us.limitSet, 1);

    // `sys` is the system space expected after a refusal. The first record lacks only
    // `diskFreeSize` and still leaves 9 behind, so a refused reply may have written part of the
    // record; callers must go by the return code, not by the fields.
    struct Case {
        const char *data;
        int64_t sys;
    } fails[] = {
        {R"([{"userName":"a","usedSpace":1,"allocateSpace":1,"diskTotalSize":1,"systemSpaceSize":9}])", 9},
        {R"([{"usedSpace":1,"allocateSpace":1,"diskTotalSize":1,"diskFreeSize":1}])", 0},
        {R"([])", 0},
        {"", 0},
    };
    for (const auto &c : fails) {
        user_space_dnode u{};
        client_info c2{};
        c2.p_user_space_info = &u;
        EXPECT_EQ(apply(c2, 148, c.data), -1) << c.data;
        EXPECT_EQ(u.sysSpaceSize, c.sys) << c.data;
    }
    // A name longer than the inline array is cut and stays terminated.
    user_space_dnode u{};
    client_info c3{};
    c3.p_user_space_info = &u;
    // The check below needs a name that fills the array. With 100 characters it holds while
    // `userName` has at most 101 bytes; a larger array needs a longer name here.
    std::string long_name(100, 'n');
    EXPECT_EQ(apply(c3, 148,
                    R"([{"userName":")" + long_name +
                        R"(","usedSpace":1,"allocateSpace":1,"diskTotalSize":1,"diskFreeSize":1}])"),
              0);
    EXPECT_EQ(std::strlen(u.userName), sizeof u.userName - 1);
    // The data is complete, yet the result is the header's error 77: a device error takes
    // precedence over a good body.
    EXPECT_EQ(apply(c3, 148, full, 77), 77);
}

// The shapes devices give the one record: an array of one, the record as an object, sizes as integers,
// decimal texts, exponent texts or doubles, optional keys absent or null. Each reads the same figures.
TEST(UserSpace, RecordShapesAndNumberForms) {
    struct Case {
        const char *what;
        std::string data;
    } cases[] = {
        {"array of one",
         R"([{"userName":"bo","usedSpace":650117120,"allocateSpace":0,"diskTotalSize":2000000000000,
              "diskFreeSize":1500000000000,"systemSpaceSize":4096,"limitSet":0}])"},
        {"object",
         R"({"userName":"bo","usedSpace":650117120,"allocateSpace":0,"diskTotalSize":2000000000000,
             "diskFreeSize":1500000000000,"systemSpaceSize":4096,"limitSet":0})"},
        {"decimal texts",
         R"([{"userName":"bo","usedSpace":"650117120","allocateSpace":"0","diskTotalSize":"2000000000000",
              "diskFreeSize":"1500000000000","systemSpaceSize":"4096","limitSet":"0"}])"},
        {"exponent texts",
         R"({"userName":"bo","usedSpace":"6.5011712e+08","allocateSpace":"0.0","diskTotalSize":"2e12",
             "diskFreeSize":"1.5E12","systemSpaceSize":"4.096e3","limitSet":0})"},
        {"doubles",
         R"([{"userName":"bo","usedSpace":650117120.0,"allocateSpace":0.0,"diskTotalSize":2.0e12,
              "diskFreeSize":1.5e12,"systemSpaceSize":4096.0,"limitSet":0}])"},
        {"optional keys null",
         R"([{"userName":"bo","usedSpace":650117120,"allocateSpace":0,"diskTotalSize":2000000000000,
              "diskFreeSize":1500000000000,"systemSpaceSize":null,"limitSet":null}])"},
        {"optional keys absent, a second user after",
         R"([{"userName":"bo","usedSpace":650117120,"allocateSpace":0,"diskTotalSize":2000000000000,
              "diskFreeSize":1500000000000},
             {"userName":"admin","usedSpace":1,"allocateSpace":0,"diskTotalSize":1,"diskFreeSize":1}])"},
    };
    for (const auto &c : cases) {
        user_space_dnode us{};
        // A preset of 5 tells a field left alone from one written as 0. The cases without a usable
        // `limitSet` must keep the 5, while those sending 0 must replace it.
        us.limitSet = 5;
        client_info ci{};
        ci.p_user_space_info = &us;
        ASSERT_EQ(apply(ci, 148, c.data), 0) << c.what;
        EXPECT_STREQ(us.userName, "bo") << c.what;
        EXPECT_EQ(us.usedSpace, 650117120LL) << c.what;
        EXPECT_EQ(us.allocateSpace, 0) << c.what;
        EXPECT_EQ(us.diskTotalSize, 2000000000000LL) << c.what;
        EXPECT_EQ(us.diskFreeSize, 1500000000000LL) << c.what;
        // This is a starts-with test on the label, so the label decides what is expected. A new
        // case without the optional keys must have a label beginning with "optional", or 4096 and
        // 0 will be demanded of it.
        const bool optional = std::string(c.what).rfind("optional", 0) == 0;
        EXPECT_EQ(us.sysSpaceSize, optional ? 0 : 4096) << c.what;
        EXPECT_EQ(us.limitSet, optional ? 5 : 0) << c.what;
    }
    // Still refused: a record without a required key, whatever its shape, and a "data" of another type.
    // The log names what was lacking and shows the device's "data".
    static std::string logged;
    // The sink is a lambda without captures, so it can reach `logged` only because that is static.
    // Text is appended because one reply may log more than one line.
    qv::set_log_sink([](const char *line, unsigned long len, void *) { logged.append(line, len); }, nullptr);
    // A null value counts as missing for a required key: the second record has `diskFreeSize` as
    // null and it is named among the lacking ones. A bare text and an empty array both give no
    // record at all.
    struct Refused {
        const char *data;
        const char *why;
    } refused[] = {
        {R"({"userName":"bo","usedSpace":1,"allocateSpace":0,"diskTotalSize":1})", "lacks diskFreeSize"},
        {R"({"usedSpace":1,"diskTotalSize":1,"diskFreeSize":null})",
         "lacks userName, allocateSpace, diskFreeSize"},
        {R"("650117120")", "no record"},
        {R"([])", "no record"},
    };
    for (const auto &c : refused) {
        logged.clear();
        user_space_dnode us{};
        client_info ci{};
        ci.p_user_space_info = &us;
        EXPECT_EQ(apply(ci, 148, c.data), -1) << c.data;
        // Only the text up to "data " is compared, so whatever precedes the message or follows
        // that prefix is free to change.
        EXPECT_NE(logged.find(std::string("user space reply refused (") + c.why + "): data "),
                  std::string::npos)
            << logged;
    }
    // The sink is global to the log, so it is removed here to keep later tests from writing into
    // `logged`.
    qv::set_log_sink(nullptr, nullptr);
}

// The streamed parser fed chunk by chunk, as the chunked reply reader does: parse, deliver, release.
TEST(GpsStream, ChunksDeliveredOneByOne) {
    // Holds copies of what the callback saw, because the list itself is released right after each
    // delivery.
    struct Seen {
        int64_t id;
        int32_t status;
        int32_t count;
        std::vector<std::string> names;
        double lat, lon;
    };
    // Static so that the callback without captures can reach it, and cleared because it would
    // otherwise keep its entries when the test is repeated in one process.
    static std::vector<Seen> seen;
    seen.clear();
    client_file_task *task = client_file_task_new();
    ASSERT_NE(task, nullptr);
    task->parse_cb = parser_FileTaskGPS;
    task->destroy_cb = destroy_FileTaskGPS;
    task->chunk_cb = [](client_file_task *t) {
        // A count of -1 stands for a task without a holder, which keeps that apart from an empty
        // listing with count 0.
        Seen s{t->id.load(), t->status.load(), t->file_list ? t->file_list->count : -1, {}, 0, 0};
        if (t->file_list) {
            s.names = names(t->file_list->list);
            if (t->file_list->list) {
                s.lat = t->file_list->list->latitude;
                s.lon = t->file_list->list->longtitude;
                // The entries carry no size key, so the node's size has to be 0.
                EXPECT_EQ(t->file_list->list->size, 0);
                EXPECT_EQ(t->file_list->list->bucketId, 6);
                EXPECT_STREQ(t->file_list->list->path, "/g/p1");
            }
        }
        seen.push_back(s);
    };
    // A status of 2 needs neither a count nor a list, the second chunk has two entries, and the
    // last has an empty list and a negative sequence number, which must keep its sign in the
    // 64-bit id.
    const std::string chunks[] = {
        envelope(157, R"([{"seq":7,"status":2}])"),
        envelope(157, R"([{"seq":7,"status":1,"curCount":2,"GPSFileList":[)" + gps_entry("p1") + "," +
                          gps_entry("p2") + "]}]"),
        envelope(157, R"([{"seq":-3,"status":1,"curCount":0,"GPSFileList":[]}])"),
    };
    for (const auto &c : chunks) {
        ASSERT_EQ(task->parse_cb(c.c_str(), task), 0);
        task->chunk_cb(task);
        task->destroy_cb(task);
        // The release must also clear the pointer, so the next chunk starts without a stale
        // holder.
        EXPECT_EQ(task->file_list, nullptr);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].id, 7);
    EXPECT_EQ(seen[0].status, 2);
    EXPECT_TRUE(seen[0].names.empty());
    EXPECT_EQ(seen[1].count, 2);
    EXPECT_EQ(seen[1].names, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_DOUBLE_EQ(seen[1].lat, 22.5);
    EXPECT_DOUBLE_EQ(seen[1].lon, 113.25);
    EXPECT_EQ(seen[2].id, -3);
    client_file_task_free(task);
}

TEST(GpsStream, FailingChunks) {
    // The `holder` column shows when the holder is made: a chunk with "seq" but no "status" leaves
    // one, a chunk without "seq" does not. In the first case the entry lacking its latitude is the
    // first of two, yet one entry is linked, which fits a walk from last to first: `p2` goes in
    // before `p1` fails.
    struct Case {
        std::string text;
        size_t linked;  // entries left in the task's holder
        bool holder;
    } cases[] = {
        {envelope(157, R"([{"seq":1,"status":1,"curCount":2,"GPSFileList":[)" +
                           gps_entry("p1", "GPSLatitude") + "," + gps_entry("p2") + "]}]"),
         1, true},
        // The longitude key is spelled "GPSLongtitude"; the usual spelling counts as missing.
        {envelope(157, R"([{"seq":1,"status":1,"curCount":1,"GPSFileList":[{"filePath":"/a","fileName":"a",
            "GPSLongitude":1,"GPSLatitude":2,"bucketId":1}]}])"),
         0, true},
        {envelope(157, R"([{"seq":1,"status":1,"GPSFileList":[]}])"), 0, true},
        {envelope(157, R"([{"seq":1,"status":1,"curCount":1}])"), 0, true},
        {envelope(157, R"([{"seq":1}])"), 0, true},
        {envelope(157, R"([{"status":1}])"), 0, false},
        {envelope(157, R"({"seq":1})"), 0, false},
        {"not json", 0, false},
        {"", 0, false},
    };
    for (const auto &c : cases) {
        client_file_task *task = client_file_task_new();
        EXPECT_EQ(parser_FileTaskGPS(c.text.c_str(), task), -1) << c.text;
        EXPECT_EQ(task->file_list != nullptr, c.holder) << c.text;
        if (task->file_list) {
            EXPECT_EQ(names(task->file_list->list).size(), c.linked) << c.text;
        }
        destroy_FileTaskGPS(task);  // the owner frees a failed chunk's holder
        client_file_task_free(task);
    }
    // Both calls accept a null task; the parser reports failure and the release does nothing.
    EXPECT_EQ(parser_FileTaskGPS(nullptr, nullptr), -1);
    destroy_FileTaskGPS(nullptr);
}

TEST(GpsWhole, RunningCountAndOrder) {
    client_info ci{};
    // A start of 4 shows that the record's count is a running total: three more entries make it 7.
    // The holder's own `count` stays 3, the size of this reply, while its `totalCount` takes the
    // 7.
    ci.count = 4;
    const std::string three = R"([{"seq":9,"status":1,"curCount":3,"GPSFileList":[)" + gps_entry("a") + "," +
                              gps_entry("b") + "," + gps_entry("c") + "]}]";
    ASSERT_EQ(apply(ci, 157, three), 0);
    EXPECT_EQ(ci.seq, 9);
    EXPECT_EQ(ci.status, 1);
    EXPECT_EQ(ci.count, 7);
    ASSERT_NE(ci.file_list, nullptr);
    EXPECT_EQ(ci.file_list->count, 3);
    EXPECT_EQ(ci.file_list->totalCount, 7);
    EXPECT_EQ(names(ci.file_list->list), (std::vector<std::string>{"a", "b", "c"}));
    free_holder(ci.file_list);

    // An empty listing adds nothing, so the total stays at 7.
    ASSERT_EQ(apply(ci, 157, R"([{"seq":9,"status":1,"curCount":0,"GPSFileList":[]}])"), 0);
    EXPECT_EQ(ci.count, 7);
    EXPECT_EQ(ci.file_list->totalCount, 7);
    free_holder(ci.file_list);

    // With a status of 0 the reply succeeds without "curCount" or a list, and the caller still
    // gets a holder to free.
    ASSERT_EQ(apply(ci, 157, R"([{"seq":9,"status":0}])"), 0);
    ASSERT_NE(ci.file_list, nullptr);
    EXPECT_EQ(ci.file_list->list, nullptr);
    free_holder(ci.file_list);

    // Failing after the holder exists frees it.
    for (const std::string &data : {std::string(R"([{"seq":9,"status":1,"curCount":1,"GPSFileList":[)") +
                                        gps_entry("a", "bucketId") + "]}]",
                                    std::string(R"([{"seq":9,"status":1,"curCount":1}])"),
                                    std::string(R"([{"seq":9}])"), std::string(R"([{"status":1}])")}) {
        // The four replies lack, in turn, an entry's `bucketId`, the list, the status and the
        // sequence number.
        EXPECT_EQ(apply(ci, 157, data), -1) << data;
        EXPECT_EQ(ci.file_list, nullptr) << data;
    }
    // The header's error is returned even though the same body parsed well above.
    EXPECT_EQ(apply(ci, 157, three, 5), 5);
    free_holder(ci.file_list);
}
