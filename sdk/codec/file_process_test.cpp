/*
 * Exercises the request and reply halves of the command codec and the table that drives both. Most
 * tests fill the client_info inside a harness record, run a dispatcher on it, and read the outcome
 * back from the same struct: the request text in retstr, the cache key, the header fields and the
 * JSON tree. The table tests walk the rows directly and compare them with lists written out by
 * hand. The Dispatch tests replace the real table with a four-row one whose builders and parser
 * count their calls in globals, reset before each test. Expected texts are compared byte for byte,
 * so member order and spacing count.
 */
#include "codec/file_process.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/qv_errors.h"
#include "codec/device_user_process.h"
#include "codec/json_text.h"
#include "codec/parse_harness_test.h"

namespace {

using Rec = parse_harness::Record;

// A missing text becomes a visible "(null)", because building a std::string from a null pointer is
// undefined behaviour. A comparison against it then fails with a readable message.
std::string built(Rec &r) {
    return r.ci.retstr ? r.ci.retstr : "(null)";
}

}  // namespace

// ---- the table ----

TEST(CommandTable, CodesInTableOrder) {
    // The order is part of the contract, since a lookup also hands out the row's index. A row
    // inserted in the middle shifts the index of every row after it.
    const std::vector<int> golden = {
        150, 106, 108, 107, 162, 100, 101, 151, 161, 152, 153, 154, 104, 103, 102, 105, 109, 156,
        159, 160, 113, 117, 120, 158, 155, 123, 124, 125, 121, 130, 131, 132, 146, 133, 138, 134,
        136, 57,  147, 148, 157, 171, 172, 300, 301, 302, 303, 304, 305, 307, 308, 309, 170, 310,
        311, 312, 313, 315, 314, 316, 318, 317, 163, 164, 165, 167, 319, 320, 322, 168, 323, 169,
        324, 325, 343, 344, 330, 331, 332, 333, 20,  174, 173, 200, 201, 202, 203, 166, 175, 334,
        335, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 327, 328, 336, 337, 186, 187, 188,
        189, 204, 205, 206, 210, 211, 212, 213, 214, 215, 338, 339, 340, 341, 342};
    std::vector<int> codes;
    for (size_t i = 0; i < QV_FILE_CMD_COUNT; ++i) codes.push_back(file_cmd_table()[i].code);
    EXPECT_EQ(codes, golden);
    // The comparison above would pass if a code had been entered twice in both the table and the
    // list. A set drops repeats, so equal sizes prove each code stands once.
    EXPECT_EQ(std::set<int>(codes.begin(), codes.end()).size(), codes.size()) << "a code occurs twice";
}

TEST(CommandTable, FindGivesTheRowAndItsIndex) {
    // Starts at -1, which no row can have, so the value checked below must come from the lookup.
    int index = -1;
    const file_cmd_row *row = file_cmd_find(file_cmd_table(), QV_FILE_CMD_COUNT, 57, &index);
    ASSERT_NE(row, nullptr);
    // The list above holds 18 codes in each of its first two lines, indexes 0 to 35; 136 is then
    // at 36 and 57 at 37.
    EXPECT_EQ(index, 37);
    EXPECT_EQ(row->code, 57);
    EXPECT_STREQ(row->builder_name, "Request_FileUploadFw");
    EXPECT_STREQ(row->parser_name, "Parser_FileUploadFw");
    // 65536 + 150 would alias row 0 if the code were cut to 16 bits.
    for (int32_t cmd : {0, 306, 70000, 65536 + 150, -1, INT32_MIN})
        EXPECT_EQ(file_cmd_find(file_cmd_table(), QV_FILE_CMD_COUNT, cmd, nullptr), nullptr) << cmd;
}

// ---- request envelopes ----

// Every header-only command sends only "header", with the standard member order.
// A streamed row names the chunk parser the processor installs; no other row has one.
TEST(CommandTable, StreamedRowsNameTheirChunkParser) {
    std::set<int> streamed;
    for (size_t i = 0; i < QV_FILE_CMD_COUNT; ++i) {
        const file_cmd_row &row = file_cmd_table()[i];
        const bool is_streamed = (row.flags & QV_CMD_STREAMED) != 0;
        // The flag and the chunk parser must come together: a flag without a parser leaves nothing
        // to feed the chunks to, and a parser without the flag would not be recognised as
        // streamed.
        EXPECT_EQ(is_streamed, row.chunk_parser != nullptr) << row.code;
        // The destroy hook is optional for a streamed row, but on any other row it would have no
        // chunk state to release.
        EXPECT_TRUE(row.chunk_destroy == nullptr || is_streamed) << row.code;
        if (is_streamed) streamed.insert(row.code);
    }
    // The parentheses around the set are needed: the preprocessor would otherwise split the braced
    // list at its commas into extra macro arguments.
    EXPECT_EQ(streamed, (std::set<int>{117, 157, 159, 160, 163, 167, 173, 174, 211, 212, 213}));
    EXPECT_TRUE(file_cmd_is_streamed(117));
    EXPECT_FALSE(file_cmd_is_streamed(101));
    EXPECT_FALSE(file_cmd_is_streamed(9999));
}

// The cacheable listings and the database each one's replies are kept in.
TEST(CommandTable, CacheableListingsAndTheirDatabases) {
    struct Case {
        int cmd;
        const char *file;
    };
    const Case cases[] = {{101, "cache.db"},        {120, "cache.db"},       {123, "cache.db"},
                          {124, "cache.db"},        {158, "cache.db"},       {323, "cache.db"},
                          {151, "recent_cache.db"}, {161, "recent_cache.db"}};
    size_t cacheable = 0;
    for (size_t i = 0; i < QV_FILE_CMD_COUNT; ++i)
        if (file_cmd_table()[i].cache != QV_CACHE_NONE) ++cacheable;
    // The count closes the list. Each of the eight cases is checked for its database below, so a
    // total of eight leaves no room for a cacheable row that is not listed here.
    EXPECT_EQ(cacheable, std::size(cases));
    for (const Case &c : cases) EXPECT_STREQ(qv_cache_db_file(file_cmd_cache_db(c.cmd)), c.file) << c.cmd;
    EXPECT_EQ(file_cmd_cache_db(185), QV_CACHE_NONE);  // the hidden folder's page is never cached
    EXPECT_EQ(file_cmd_cache_db(9999), QV_CACHE_NONE);
}

// The commands whose success may leave any cached reply out of date: every row states it, and this list is
// the second statement of it, so that a row changed by mistake shows here.
TEST(CommandTable, RowsThatChangeTheDevice) {
    // Adding a command to the table with QV_CHANGES means adding its code here too; the sets are
    // compared whole, so an extra code fails as surely as a lost one.
    const std::set<int> changing = {57,  102, 103, 107, 109, 125, 131, 132, 136, 146, 147, 152, 153, 154, 156,
                                    159, 160, 162, 163, 166, 167, 169, 172, 173, 177, 179, 180, 181, 182, 183,
                                    187, 189, 201, 202, 211, 212, 213, 215, 301, 302, 308, 309, 311, 313, 315,
                                    316, 318, 320, 325, 328, 331, 333, 334, 337, 338, 342, 344};
    const std::set<int> changing_device_user = {12, 48, 50, 51, 56, 58};
    // The codes of the first table are gathered here so that the second loop can test each
    // device-user code against them.
    std::set<int> marked, marked_device_user, codes;
    for (size_t i = 0; i < QV_FILE_CMD_COUNT; ++i) {
        const file_cmd_row &row = file_cmd_table()[i];
        codes.insert(row.code);
        // A third value would slip through the set comparison as "does not change the device", so
        // it stops the test here.
        ASSERT_TRUE(row.effect == QV_READS || row.effect == QV_CHANGES) << row.code;
        if (row.effect == QV_CHANGES) marked.insert(row.code);
        // A listing that dropped the cache would drop its own reply.
        if (row.cache != QV_CACHE_NONE) {
            EXPECT_EQ(row.effect, QV_READS) << row.code;
        }
        // The lookup by code must agree with the field read straight from the row; the cache
        // relies on the lookup.
        EXPECT_EQ(file_cmd_changes_device(row.code), row.effect == QV_CHANGES) << row.code;
    }
    for (size_t i = 0; i < QV_DEVICE_USER_CMD_COUNT; ++i) {
        const device_user_row &row = device_user_table()[i];
        // The cache reads both tables by code alone: no code may stand in both.
        EXPECT_EQ(codes.count(row.code), 0u) << row.code;
        ASSERT_TRUE(row.effect == QV_READS || row.effect == QV_CHANGES) << row.code;
        if (row.effect == QV_CHANGES) marked_device_user.insert(row.code);
        EXPECT_EQ(device_user_cmd_changes_device(row.code), row.effect == QV_CHANGES) << row.code;
    }
    EXPECT_EQ(marked, changing);
    EXPECT_EQ(marked_device_user, changing_device_user);
    // 65536 + 169 cut to 16 bits is 169, a code that does change the device, so a truncating
    // lookup would answer true here.
    for (int32_t cmd : {0, 9999, -1, 65536 + 169}) {
        EXPECT_FALSE(file_cmd_changes_device(cmd)) << cmd;
        EXPECT_FALSE(device_user_cmd_changes_device(cmd)) << cmd;
    }
}

TEST(Envelope, HeaderOnlyCommands) {
    const int header_only[] = {20,  100, 130, 148, 150, 163, 165, 170, 171, 175, 176, 177, 178, 180,
                               183, 184, 186, 213, 214, 300, 304, 305, 307, 310, 312, 314, 317, 319,
                               322, 324, 330, 332, 333, 335, 336, 339, 340, 341, 342, 343};
    for (int code : header_only) {
        Rec r;
        r.ci.cmd = code;
        // Port and address are filled in to show that they stay out of the text: the expected
        // envelope below holds only the four header members.
        r.ci.port = 13111;
        std::strcpy(r.ci.ip, "127.0.0.2");
        // Larger than 32 bits can hold, so the token must be carried and printed at full 64-bit
        // width.
        r.ci.token = 1234567890123LL;
        ASSERT_EQ(file_process(&r.ci), 0) << code;
        EXPECT_EQ(built(r), "{ \"header\": { \"cmd\": " + std::to_string(code) +
                                ", \"token\": 1234567890123, \"seq\": 0, \"error\": 0 } }");
        // None of these codes is a cacheable listing, so no key may be made for them.
        EXPECT_EQ(r.ci.cacheKey, nullptr) << code;
    }
}

// Codes 166 and 203 send no "token" member at all: the 99 and the 5 set in their rows do not show
// up in the expected text. For the others the token follows "cmd", even when it is 0 or negative.
TEST(Envelope, HeaderTexts) {
    struct Case {
        int cmd;
        int64_t token;
        int64_t seq;
        int32_t error;
        const char *want;
    };
    // Worked values for "seq": 0x100000005 loses its upper half and becomes 5, and 0x80000000 has
    // only the sign bit set, which gives -2147483648. The token keeps all 64 bits, as the
    // INT64_MAX row shows.
    const Case cases[] = {
        {166, 99, 0, 0, R"({ "header": { "cmd": 166, "seq": 0, "error": 0 } })"},
        {203, 5, 7, 0, R"({ "header": { "cmd": 203, "seq": 7, "error": 0 } })"},
        // the push keep-alive always sends "error" 0
        {174, 1, 0, 9, R"({ "header": { "cmd": 174, "token": 1, "seq": 0, "error": 0 } })"},
        // "seq" is the low 32 bits read as signed
        {150, -1, 0x1FFFFFFFFLL, 0, R"({ "header": { "cmd": 150, "token": -1, "seq": -1, "error": 0 } })"},
        {150, 0, 0x100000005LL, 0, R"({ "header": { "cmd": 150, "token": 0, "seq": 5, "error": 0 } })"},
        {150, 0, 0x80000000LL, 0,
         R"({ "header": { "cmd": 150, "token": 0, "seq": -2147483648, "error": 0 } })"},
        {150, INT64_MAX, -2, 3,
         R"({ "header": { "cmd": 150, "token": 9223372036854775807, "seq": -2, "error": 3 } })"},
    };
    for (const Case &c : cases) {
        Rec r;
        r.ci.cmd = c.cmd;
        r.ci.token = c.token;
        r.ci.seq = c.seq;
        r.ci.error = c.error;
        ASSERT_EQ(file_process(&r.ci), 0) << c.cmd;
        EXPECT_EQ(built(r), c.want);
    }
}

TEST(Envelope, RequestWithParameters) {
    struct Case {
        int cmd;
        const char *key;
        // A function rather than a ready object, since json_object_object_add takes over the
        // reference and each case needs a fresh value. Lambdas without captures convert to this
        // plain pointer type.
        json_object *(*value)();
        const char *want;
    };
    // "data" comes before "header" in the text. Both cases set token 7, yet only 104 shows it,
    // because 202 is another code whose header carries no token. json-c writes each slash as \/.
    const Case cases[] = {
        {202, "userId", [] { return json_object_new_string("abc"); },
         R"({ "data": [ { "userId": "abc" } ], "header": { "cmd": 202, "seq": 0, "error": 0 } })"},
        {104, "path", [] { return json_object_new_string("/a/b"); },
         R"({ "data": [ { "path": "\/a\/b" } ], "header": { "cmd": 104, "token": 7, "seq": 0, "error": 0 } })"},
    };
    for (const Case &c : cases) {
        Rec r;
        r.ci.cmd = c.cmd;
        r.ci.token = 7;
        // Ownership moves along a chain: the value into param, param into data, data into
        // qv_request_finish. The test therefore releases none of them.
        json_object *data = json_object_new_array();
        json_object *param = json_object_new_object();
        json_object_object_add(param, c.key, c.value());
        json_object_array_add(data, param);
        EXPECT_EQ(qv_request_finish(&r.ci, data), 0);
        EXPECT_EQ(built(r), c.want);
    }
}

// The key is written to the cache files: neither the session token nor the sequence number is in it.
TEST(Envelope, UserListCacheKeyHoldsNeitherTheTokenNorTheSequence) {
    // Three sequence numbers give three different envelopes but one key. With the number in the
    // key, repeating the same listing would look under a new key each time and miss the stored
    // reply.
    for (int64_t seq : {0, 7, 123456}) {
        Rec r;
        r.ci.cmd = 323;
        r.ci.token = 42;
        r.ci.seq = seq;
        ASSERT_EQ(file_process(&r.ci), 0);
        EXPECT_EQ(built(r), R"({ "header": { "cmd": 323, "token": 42, "seq": )" + std::to_string(seq) +
                                R"(, "error": 0 } })");
        ASSERT_NE(r.ci.cacheKey, nullptr);
        EXPECT_STREQ(r.ci.cacheKey, R"(cmd: 323, para: { "cmd": 323 })");
    }
}

// ---- request dispatch ----

TEST(FileProcess, UnknownCodesAreRefused) {
    // 306 and 190 fall in gaps of the table, and 65536 + 150 would turn into the known code 150 if
    // it were cut to 16 bits.
    for (int32_t cmd : {0, 306, 70000, 65536 + 150, -1, 190}) {
        Rec r;
        r.ci.cmd = cmd;
        // GoogleTest allows one stdout capture at a time, so each pass must end its own before the
        // next begins. The check in between is an EXPECT for that reason: an ASSERT could return
        // with the capture still open.
        testing::internal::CaptureStdout();
        EXPECT_EQ(file_process(&r.ci), QV_ERR_CMD_NOT_FOUND) << cmd;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("switch_flag == 0 Requestfun is UNKNOW? cmd= " + std::to_string(cmd)),
                  std::string::npos)
            << log;
        EXPECT_EQ(r.ci.retstr, nullptr);
    }
}

namespace {

// Globals, because a table row holds plain function pointers and these cannot carry state of their
// own.
int g_builder_calls;
int g_parser_calls;
// What the spy parser was last called with. The row is kept as a pointer so that a test can check
// it is the table's own row and not a copy.
struct ParserCall {
    uint16_t code;
    int index;
    const file_cmd_row *row;
};
ParserCall g_last;

// Passing no data gives the header-only envelope, which BuilderResults then compares in full.
int build_ok(client_info *info) {
    ++g_builder_calls;
    return qv_request_finish(info, nullptr);
}
// Leaves retstr untouched and returns -1; the dispatcher is expected to turn that into
// QV_ERR_NOT_BUILT rather than pass it on.
int build_fail(client_info *) {
    ++g_builder_calls;
    return -1;
}
// Leaves two separate traces: status 77 proves that the parser ran, and -1 is a result that the
// dispatcher may pass on or replace. A test can so tell "did not run" from "ran but was
// overruled".
int parse_spy(client_info *info, uint16_t code, int index, const file_cmd_row *row) {
    ++g_parser_calls;
    g_last = {code, index, row};
    info->status = 77;  // what a real parser would store
    return -1;          // a required member missing
}

// Row 11 has names but null functions, for the cases where a command is known and cannot be
// served. Code 13 sits at index 3, which ParserGetsCodeIndexAndRow relies on; code 99 is left out
// on purpose for the tests.
const file_cmd_row kTestRows[] = {
    {10, QV_READS, build_ok, "build_ok", parse_spy, "parse_spy"},
    {11, QV_READS, nullptr, "Request_Later", nullptr, "Parser_Later"},
    {12, QV_READS, build_fail, "build_fail", parse_spy, "parse_spy"},
    {13, QV_CHANGES, build_ok, "build_ok", parse_spy, "parse_spy"},
};

class Dispatch : public testing::Test {
  protected:
    // The counters outlive a test, so without this reset the expected call counts would depend on
    // which tests ran before.
    void SetUp() override {
        g_builder_calls = 0;
        g_parser_calls = 0;
        g_last = {};
    }
    int build(Rec &r, int32_t cmd) {
        r.ci.cmd = cmd;
        return file_process_rows(&r.ci, kTestRows, std::size(kTestRows));
    }
    // The request code must be in the record before dispatch, since the dispatcher compares it
    // with the reply's "cmd" and then leaves the reply's code in the same field.
    int parse(Rec &r, int32_t request_cmd, const char *reply) {
        r.ci.cmd = request_cmd;
        r.receive(reply);
        return file_parse_process_rows(&r.ci, kTestRows, std::size(kTestRows));
    }
};

}  // namespace

TEST_F(Dispatch, BuilderResults) {
    Rec ok, missing, failing;
    EXPECT_EQ(build(ok, 13), 0);
    EXPECT_EQ(g_builder_calls, 1);
    EXPECT_EQ(built(ok), R"({ "header": { "cmd": 13, "token": 0, "seq": 0, "error": 0 } })");
    // a row whose builder is not available yet never pretends to have built something
    EXPECT_EQ(build(missing, 11), QV_ERR_NOT_BUILT);
    EXPECT_EQ(missing.ci.retstr, nullptr);
    EXPECT_EQ(build(failing, 12), QV_ERR_NOT_BUILT);
    EXPECT_EQ(failing.ci.retstr, nullptr);
}

TEST_F(Dispatch, ParserGetsCodeIndexAndRow) {
    Rec r;
    // With header error 0 the parser's own result, -1, is what the caller gets.
    EXPECT_EQ(parse(r, 13, R"({ "header": { "cmd": 13, "error": 0 } })"), -1);
    EXPECT_EQ(g_parser_calls, 1);
    EXPECT_EQ(g_last.code, 13);
    EXPECT_EQ(g_last.index, 3);
    EXPECT_EQ(g_last.row, &kTestRows[3]);
    // The tree must be gone after dispatch even though the parser failed.
    EXPECT_EQ(r.ci.r_json, nullptr);
}

// A nonzero header error outranks what the parser returns: 4 comes back here, not -1. The parser
// runs first all the same, so members it stored, such as status 77, remain in the record.
TEST_F(Dispatch, HeaderErrorReplacesTheParsersResult) {
    Rec r;
    EXPECT_EQ(parse(r, 10, R"({ "header": { "cmd": 10, "error": 4 } })"), 4);
    EXPECT_EQ(g_parser_calls, 1);  // the parser still ran
    EXPECT_EQ(r.ci.status, 77);
    EXPECT_EQ(r.ci.error, 4);
}

TEST_F(Dispatch, MissingParser) {
    Rec r, with_error;
    EXPECT_EQ(parse(r, 11, R"({ "header": { "cmd": 11, "error": 0 } })"), QV_ERR_NO_PARSER);
    // The same precedence holds without a parser: the device's 6 is reported, not
    // QV_ERR_NO_PARSER.
    EXPECT_EQ(parse(with_error, 11, R"({ "header": { "cmd": 11, "error": 6 } })"), 6);
}

// A reply for another command must not reach that command's parser: it would write through fields
// that this request never set.
TEST_F(Dispatch, ReplyForAnotherCommandRunsNoParser) {
    struct Case {
        int32_t request;
        const char *reply;
        int want;
        int32_t cmd_after;
    };
    // Request 13 answered by 10 is refused although 10 has a row and a parser; a header error of 8
    // still wins over that refusal. A reply without "cmd" counts as code 0. In the last case the
    // codes agree on 99, but no row has it.
    const Case cases[] = {
        {13, R"({ "header": { "cmd": 10, "error": 0 } })", QV_ERR_CMD_NOT_FOUND, 10},
        {13, R"({ "header": { "cmd": 10, "error": 8 } })", 8, 10},
        {13, R"({ "header": { "error": 0 } })", QV_ERR_CMD_NOT_FOUND, 0},
        {13, R"({ "header": { "cmd": 0, "error": 7 } })", 7, 0},
        {99, R"({ "header": { "cmd": 13, "error": 0 } })", QV_ERR_CMD_NOT_FOUND, 13},
        {99, R"({ "header": { "cmd": 99, "error": 0 } })", QV_ERR_CMD_NOT_FOUND, 99},
    };
    for (const Case &c : cases) {
        Rec r;
        r.ci.retstr = strdup("{ request }");  // the processor's request text is replaced, not leaked
        EXPECT_EQ(parse(r, c.request, c.reply), c.want) << c.reply;
        EXPECT_EQ(r.ci.cmd, c.cmd_after);
        EXPECT_STREQ(r.ci.retstr, "input cmd is not finished!");
        EXPECT_EQ(r.ci.r_json, nullptr);
    }
    // The counter adds up over all the cases, so this one check after the loop covers each of
    // them.
    EXPECT_EQ(g_parser_calls, 0);
}

// ---- reply dispatch over the command table ----

TEST(FileParseProcess, UnreadableRepliesGive10003) {
    // The last three are valid JSON and still unreadable as replies: one has no "header", and in
    // the others "header" is a number or null instead of an object.
    const char *replies[] = {
        nullptr,
        "",
        "not json",
        "[ 1, 2 ]",
        R"({ "data": { "status": 1 } })",
        R"({ "header": 5 })",
        R"({ "header": null })",
    };
    for (const char *reply : replies) {
        Rec r;
        r.ci.cmd = 102;
        r.ci.token = 11;
        r.receive(reply);
        testing::internal::CaptureStdout();
        EXPECT_EQ(file_parse_process(&r.ci), QV_ERR_NOT_BUILT) << (reply ? reply : "(null)");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("json is invalid"), std::string::npos) << log;
        EXPECT_EQ(r.ci.r_json, nullptr);
        // A reply that cannot be read must leave the request's header fields as they were.
        EXPECT_EQ(r.ci.token, 11);
        EXPECT_EQ(r.ci.retstr, nullptr);
    }
}

TEST(FileParseProcess, ResultOfANoDataCommand) {
    struct Case {
        const char *reply;
        int want;
    };
    // A nonzero "error" is the result, whatever "cmd" says; only with error 0 or none does the
    // code matter. So a header with no "cmd" gives QV_ERR_CMD_NOT_FOUND with error 0, but 7 with
    // error 7. 1e12 is beyond 32 bits and stops at 2147483647.
    const Case cases[] = {
        {R"({ "header": { "cmd": 102, "error": 5 } })", 5},
        {R"({ "header": { "cmd": 102, "error": 0 } })", 0},
        {R"({ "header": { "cmd": 102 } })", 0},
        {R"({ "header": { "cmd": "102", "error": "7" } })", 7},         // json-c's conversions of texts
        {R"({ "header": { "cmd": 102, "error": 1e12 } })", INT32_MAX},  // 32-bit reads saturate
        {R"({ "header": { "error": 0 } })", QV_ERR_CMD_NOT_FOUND},
        {R"({ "header": { "error": 7 } })", 7},
    };
    for (const Case &c : cases) {
        Rec r;
        r.ci.cmd = 102;
        r.receive(c.reply);
        EXPECT_EQ(file_parse_process(&r.ci), c.want) << c.reply;
        EXPECT_EQ(r.ci.r_json, nullptr);
    }
}

TEST(FileParseProcess, HeaderFieldsAfterTheReply) {
    // Missing members are not treated alike: "token" and "seq" keep the request's values, while
    // "cmd" and "error" become 0. A token that is present and 0 does replace the 77.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the token must be read as an
    // integer.
    struct Case {
        const char *reply;
        int32_t cmd;
        int64_t token;
        int64_t seq;
        int32_t error;
    };
    // The request: cmd 107, token 77, seq 3, error 0.
    const Case cases[] = {
        {R"({ "header": { "cmd": 107 } })", 107, 77, 3, 0},  // no token, no seq: kept
        {R"({ "header": { "cmd": 107, "token": 5, "seq": 9 } })", 107, 5, 9, 0},
        {R"({ "header": { "cmd": 107, "seq": -1 } })", 107, 77, -1, 0},  // all ones in 64 bits
        {R"({ "header": { "cmd": 107, "seq": 4294967295 } })", 107, 77, INT32_MAX, 0},
        {R"({ "header": { "cmd": 107, "token": 9007199254740993 } })", 107, 9007199254740993LL, 3, 0},
        {R"({ "header": { "cmd": 0, "token": 1 } })", 0, 1, 3, 0},
        {R"({ "header": { "token": 0, "error": -3 } })", 0, 0, 3, -3},
    };
    for (const Case &c : cases) {
        Rec r;
        r.ci.cmd = 107;
        r.ci.token = 77;
        r.ci.seq = 3;
        r.receive(c.reply);
        // The result is ignored here, since some of these replies are refused; the fields must be
        // updated in those cases too.
        file_parse_process(&r.ci);
        EXPECT_EQ(r.ci.cmd, c.cmd) << c.reply;
        EXPECT_EQ(r.ci.token, c.token) << c.reply;
        EXPECT_EQ(r.ci.seq, c.seq) << c.reply;
        EXPECT_EQ(r.ci.error, c.error) << c.reply;
    }
}

TEST(FileParseProcess, ReplyForAnotherCommandIsRefused) {
    Rec r;
    r.ci.cmd = 107;  // an upload; 102 would be answered by the same no-data parser
    r.ci.retstr = strdup("request");
    // Both codes share a parser, so without the comparison of codes this reply would end in 0 and
    // the upload would pass for done.
    r.receive(R"({ "header": { "cmd": 102, "error": 0 } })");
    EXPECT_EQ(file_parse_process(&r.ci), QV_ERR_CMD_NOT_FOUND);
    EXPECT_EQ(r.ci.cmd, 102);
    EXPECT_STREQ(r.ci.retstr, "input cmd is not finished!");
}

TEST(FileParseProcess, HeaderReaderKeepsTheTreeForTheCaller) {
    Rec r;
    r.receive(R"({ "data": [ ] })");
    // The header is missing, so the reader fails, yet the text was valid JSON and its tree stays
    // in r_json for whoever called.
    EXPECT_EQ(file_parse_header_json(&r.ci), -1);
    EXPECT_NE(r.ci.r_json, nullptr);  // released by the dispatcher (here: by Rec)
    // The second reply arrives while the first tree is still in the record, so the reader has to
    // release that one before storing its own.
    r.receive(R"({ "header": { "cmd": 20 } })");
    EXPECT_EQ(file_parse_header_json(&r.ci), 0);  // the earlier tree is not leaked
    EXPECT_EQ(r.ci.cmd, 20);
}

// ---- cache key ----

TEST(CacheKey, ListingKeyText) {
    json_object *param = json_object_new_object();
    json_object_object_add(param, "path", json_object_new_string("/"));
    json_object_object_add(param, "srcUserId", json_object_new_int(2));
    json_object_object_add(param, "srcBucketId", json_object_new_int(2));
    json_object_object_add(param, "offset", json_object_new_int(0));
    json_object_object_add(param, "length", json_object_new_int(500));
    json_object_object_add(param, "fileType", json_object_new_int(0));
    json_object_object_add(param, "sortType", json_object_new_int(1));
    char *key = nullptr;
    // The temporary string behind c_str() lives until the end of this call. The key must be a
    // copy, since param is released before the key is compared.
    generate_cache_key(&key, qv_json_text(param).c_str(), 101);
    json_object_put(param);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, R"(cmd: 101, para: { "path": "\/", "srcUserId": 2, "srcBucketId": 2, "offset": 0, )"
                      R"("length": 500, "fileType": 0, "sortType": 1 })");
    // The key is allocated with the C allocator and belongs to the caller, hence std::free and not
    // delete.
    std::free(key);
}

TEST(CacheKey, MissingSlotOrText) {
    char *key = nullptr;
    testing::internal::CaptureStdout();
    // Without a parameter text no key is made and the slot stays null. The next call has no slot
    // to write to and must return without touching memory.
    generate_cache_key(&key, nullptr, 101);
    generate_cache_key(nullptr, "{ }", 101);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(key, nullptr);
    EXPECT_NE(log.find("para is error"), std::string::npos);
    // the longest command code still fits
    generate_cache_key(&key, "", INT32_MIN);
    ASSERT_NE(key, nullptr);
    // -2147483648 takes 11 characters, the longest decimal form of a 32-bit code, so this checks
    // the room reserved for the number.
    EXPECT_STREQ(key, "cmd: -2147483648, para: ");
    std::free(key);
}
