// The emulator's administration, settings, hidden-space, timer and share handlers, driven by a raw
// client: state set by one command is what the next command reports.
#include "handlers_admin.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "device.h"
#include "emu_test_util.h"
#include "raw_test_client.h"

namespace {

using emutest::Json;
using emutest::key;
using emutest::member;

// One reply as the test reads it: the header error and "data" (null when absent).
struct Answer {
    // Owns the parsed reply. The pointers that data() and first() give out are borrowed from it
    // and last only as long as this Answer, so a test that keeps such a pointer across statements
    // keeps the Answer in a variable too.
    Json env;
    // Stays -1 when call() gives up before it has read a reply, so a failed exchange never passes
    // for an expected 0 or for an expected error code.
    int error = -1;
    json_object *data() const { return member(env.get(), "data"); }
    // Element 0 of "data", where a reply keeps its members when "data" is an array. The type is
    // checked before the length because json-c takes the length of arrays only; absent, empty or
    // non-array data gives null.
    json_object *first() const {
        json_object *d = data();
        return (d && json_object_is_type(d, json_type_array) && json_object_array_length(d) > 0)
                   ? json_object_array_get_idx(d, 0)
                   : nullptr;
    }
    // json-c turns a null object into 0, so a missing member reads like a stored 0. Only an
    // expected non-zero value also shows that the member is there.
    int i(const char *k) const { return json_object_get_int(member(first(), k)); }
    // A missing member gives "", since a std::string must not be built from a null pointer.
    std::string s(const char *k) const {
        json_object *v = member(first(), k);
        return v ? json_object_get_string(v) : "";
    }
};

// One running device and one client on an address of their own. Members are destroyed in reverse
// order of declaration, so the client goes before the device it talks to.
struct Bed {
    explicit Bed(const std::string &addr) : addr(addr), dev("/tmp", addr, 0) {
        // The space-limit test counts on this order and on id 7: it looks for ann at index 1 of
        // the list.
        dev.set_users({{"admin", 1, false}, {"ann", 7, true}});
        // Handlers go in before start(), so the first request already finds them. The returned
        // state is shared with them, which lets a test change it or look into it while the device
        // runs.
        state = qvemu::install_admin_handlers(dev);
        started = dev.start();
        client = std::make_unique<rawtest::RawClient>(addr, dev.port());
    }
    std::string addr;
    qvemu::Device dev;
    std::shared_ptr<qvemu::AdminState> state;
    bool started = false;
    std::unique_ptr<rawtest::RawClient> client;

    // Sends one enciphered command with the given "data" text (none when empty).
    Answer call(int cmd, const std::string &data = "") {
        std::string text = "{ ";
        // The data text goes in unchanged, so the caller has to pass valid JSON. With no data the
        // key is left out altogether: call(171) sends an object that holds just the header.
        if (!data.empty()) text += "\"data\": " + data + ", ";
        text +=
            "\"header\": { \"cmd\": " + std::to_string(cmd) + ", \"token\": 99, \"seq\": 0, \"error\": 0 } }";
        rawtest::BlockSpec spec;
        spec.host = addr;
        // The body is enciphered first because the request block needs the size of the enciphered
        // text, not of the plain one.
        const std::string body = rawtest::client_encipher(text, key());
        Answer a;
        if (!client->send_request(rawtest::request_block(spec, body.size()), body)) return a;
        auto r = client->read_reply();
        if (!r) return a;
        std::string plain = r->body;
        // A reply is deciphered only if its own header says "aes". The text then ends at the first
        // NUL, so filler after it does not reach the parser; with no NUL, find() gives npos and
        // substr() keeps everything.
        if (r->get("Encrypt") == "aes") {
            rawtest::aes_block0(plain, key(), false);
            plain = plain.substr(0, plain.find('\0'));
        }
        a.env.reset(json_tokener_parse(plain.c_str()));
        a.error = json_object_get_int(member(member(a.env.get(), "header"), "error"));
        return a;
    }
};

}  // namespace

// The steps share one device and build on each other. Status 1 from command 300 means that no
// administrator password is set yet, and it turns to 0 once 301 has stored one.
TEST(EmuAdmin, PasswordNameAndFlags) {
    Bed bed("127.0.0.40");
    ASSERT_TRUE(bed.started) << bed.dev.last_error();
    EXPECT_EQ(bed.call(300).i("status"), 1);
    EXPECT_EQ(bed.call(301, R"([{"adminPassword": "first1"}])").error, 0);
    EXPECT_EQ(bed.call(300).i("status"), 0);
    EXPECT_EQ(bed.call(303, R"([{"adminPassword": "wrong"}])").error, 10017);
    EXPECT_EQ(bed.call(302, R"([{"adminPassword": "wrong", "newAdminPassword": "x"}])").error, 10017);
    // Passing "first1" here also shows that the refused change just before left the stored
    // password alone.
    EXPECT_EQ(bed.call(302, R"([{"adminPassword": "first1", "newAdminPassword": "second2"}])").error, 0);
    EXPECT_EQ(bed.call(303, R"([{"adminPassword": "second2"}])").error, 0);

    EXPECT_EQ(bed.call(172, R"([{"deviceNickName": "Den"}])").error, 0);
    EXPECT_EQ(bed.call(171).s("deviceNickName"), "Den");
    // The name stored by 172 shows up in two replies under two keys: deviceNickName from 171 and
    // deviceName from 304.
    EXPECT_EQ(bed.call(304).s("deviceName"), "Den");

    EXPECT_EQ(bed.call(325, R"([{"bindFlag": 1}])").error, 0);
    EXPECT_EQ(bed.call(324).i("bindFlag"), 1);
    // The bindFlag of 307 and of 343 stays 0 although 325 has just set the one that 324 reports,
    // so the same key stands for separate values.
    EXPECT_EQ(bed.call(307).i("bindFlag"), 0);
    EXPECT_EQ(bed.call(343).i("bindFlag"), 0);
    EXPECT_EQ(bed.call(318, R"([{"usbBackupMode": 1, "ptpBackupMode": 1}])").error, 0);
    EXPECT_EQ(bed.call(317).i("ptpBackupMode"), 1);
}

// The replies to 314 and 323 carry an object as "data", so their lists are looked up on data()
// itself and not on first().
TEST(EmuAdmin, SpaceLimitsAndUsers) {
    Bed bed("127.0.0.41");
    ASSERT_TRUE(bed.started);
    EXPECT_EQ(bed.call(313, R"([{"limitSet": 1, "limitSpace": 5000000000}])").error, 0);
    Answer def = bed.call(312);
    // 5000000000 is above the 32-bit maximum of 2147483647, so it has to be read as 64 bits;
    // Answer::i could not hold it.
    EXPECT_EQ(json_object_get_int64(member(def.first(), "limitSpace")), 5000000000);
    EXPECT_EQ(def.i("limitSet"), 1);
    EXPECT_EQ(bed.call(315, R"([{"userId": 7, "limitSet": 1, "limitSpace": 1024}])").error, 0);
    Answer list = bed.call(314);
    json_object *arr = member(list.data(), "spaceLimitList");
    // An ASSERT, because index 1 is read next. The two entries match the two users that Bed sets.
    ASSERT_EQ(json_object_array_length(arr), 2u);
    json_object *ann = json_object_array_get_idx(arr, 1);
    EXPECT_EQ(json_object_get_int(member(ann, "userId")), 7);
    EXPECT_EQ(json_object_get_int64(member(ann, "limitSpace")), 1024);
    EXPECT_EQ(bed.call(316, R"([{"userId": 7, "clearFlag": 1}])").error, 0);
    // After 316 with clearFlag 1 for user 7, one of the two users is left in the list.
    EXPECT_EQ(json_object_array_length(member(bed.call(323).data(), "userList")), 1u);
}

// The disk-health reply never lists more than two disks, whatever the state holds.
TEST(EmuAdmin, DiskHealthAtMostTwo) {
    Bed bed("127.0.0.42");
    ASSERT_TRUE(bed.started);
    {
        // The running device shares this state, so it is changed under its mutex. The block ends
        // before the call, as a handler that takes the same mutex would otherwise wait while the
        // test waits for its reply.
        std::lock_guard lk(bed.state->mu);
        // Three disks, one above the limit; with two the test would pass even if nothing were cut
        // off.
        bed.state->disks.assign(3, qvemu::DiskHealth{"M", "S", 0, 30, 1, 0, 1});
    }
    EXPECT_EQ(json_object_array_length(member(bed.call(305).data(), "diskStatusInfoList")), 2u);
}

// The knobs: a device that lists three disks, and a space-limit list that fails.
TEST(EmuAdmin, ThreeDisksAndAFailingSpaceLimitList) {
    Bed bed("127.0.0.47");
    ASSERT_TRUE(bed.started);
    {
        std::lock_guard lk(bed.state->mu);
        bed.state->disks.assign(3, qvemu::DiskHealth{"M", "S", 0, 30, 1, 0, 1});
        // Raises the limit from two to three, so the same three disks as in the test before are
        // now all listed.
        bed.state->disks_listed_max = 3;
        bed.state->space_limit_list_error = 10201;
    }
    EXPECT_EQ(json_object_array_length(member(bed.call(305).data(), "diskStatusInfoList")), 3u);
    EXPECT_EQ(bed.call(314).error, 10201);
}

// Settings come in pairs of a writing and a reading command: 334 and 335 for the time, 338 and 339
// for the zone, 320 and 319 for the enabled value.
TEST(EmuSettings, SleepZoneSambaSmart) {
    Bed bed("127.0.0.43");
    ASSERT_TRUE(bed.started);
    EXPECT_EQ(bed.call(334, R"([{"time": 90}])").error, 0);
    EXPECT_EQ(bed.call(335).i("time"), 90);
    EXPECT_EQ(bed.call(338, R"([{"timeZone": "Europe/London"}])").error, 0);
    EXPECT_EQ(bed.call(339).s("timeZone"), "Europe/London");
    EXPECT_EQ(bed.call(320, R"([{"enabled": 5}])").error, 0);
    // The value comes back as 5, so it is kept as a number and not reduced to 0 or 1.
    EXPECT_EQ(bed.call(319).i("enabled"), 5);
    EXPECT_EQ(json_object_array_length(member(bed.call(340).data(), "zone_list")), 2u);
    // json_object_get_string gives null for a null object, so this checks that smart_info is
    // present, whatever its text.
    EXPECT_NE(json_object_get_string(member(bed.call(341).data(), "smart_info")), nullptr);
    EXPECT_EQ(json_object_get_int(member(member(bed.call(186).first(), "shareModule"), "status")), 1);
}

// Walks the space through its states in order: off, enabled, password set, opened, password reset
// by code. 176 tells whether it is enabled and 178 whether a password exists; each step needs the
// one before it.
TEST(EmuHiddenSpace, Lifecycle) {
    Bed bed("127.0.0.44");
    ASSERT_TRUE(bed.started);
    EXPECT_EQ(bed.call(176).i("flag"), 0);
    EXPECT_EQ(bed.call(177).error, 0);
    EXPECT_EQ(bed.call(177).error, 10013);
    EXPECT_EQ(bed.call(176).i("flag"), 1);
    EXPECT_EQ(bed.call(178).i("flag"), 0);
    EXPECT_EQ(bed.call(179, R"([{"pwd": "secret1"}])").error, 0);
    // A second first-time password is refused with 10015 and changes nothing: "secret1" still
    // opens the space further down.
    EXPECT_EQ(bed.call(179, R"([{"pwd": "secret2"}])").error, 10015);
    Answer locked = bed.call(184);
    EXPECT_EQ(locked.error, 10019);
    // A refused query carries the error in its header and no "data" at all, not an empty one.
    EXPECT_EQ(locked.data(), nullptr);
    EXPECT_EQ(bed.call(183).error, 10019);
    EXPECT_EQ(bed.call(182, R"([{"pwd": "nope"}])").error, 10017);
    EXPECT_EQ(bed.call(182, R"([{"pwd": "secret1"}])").error, 0);
    Answer info = bed.call(184);
    EXPECT_EQ(info.s("nick_name"), "private");
    EXPECT_EQ(info.i("bucket_id"), 1001);
    EXPECT_EQ(bed.call(183).error, 0);

    EXPECT_EQ(bed.call(180).error, 0);
    std::string code;
    {
        // The code is read straight from the state, where 180 left it, and copied so that the lock
        // is free again before the next call.
        std::lock_guard lk(bed.state->mu);
        code = bed.state->sms_code;
    }
    ASSERT_EQ(code.size(), 6u);
    // A wrong code gives 10016 but does not use up the right one, which the next line sends with
    // success.
    EXPECT_EQ(bed.call(181, R"([{"verify_code": "000000", "pwd": "renewed"}])").error, 10016);
    EXPECT_EQ(bed.call(181, R"([{"verify_code": ")" + code + R"(", "pwd": "renewed"}])").error, 0);
    EXPECT_EQ(bed.call(182, R"([{"pwd": "renewed"}])").error, 0);
}

// With a file to keep it in, the hidden space's password outlives the device's process, as a device keeps it
// on its disk: set on one start, it is known at the next (none asked for again), and a reset's is too.
TEST(EmuHiddenSpace, ThePasswordStaysBetweenStarts) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qvemu_keep_XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    const std::string kept = folder + "/hidden-password";
    // A start: a fresh state that takes what the disk holds.
    auto start = [&kept](const char *addr) {
        auto bed = std::make_unique<Bed>(addr);
        std::lock_guard lk(bed->state->mu);
        // Enabled directly in the state, without command 177, so that every start begins at the
        // password question.
        bed->state->hide_enabled = true;
        // The path must be set before the load. The load is expected to succeed on the first start
        // too, when no file exists yet, so a missing file counts as "no password" and not as a
        // failure. It runs with mu held.
        bed->state->hide_pwd_file = kept;
        EXPECT_TRUE(qvemu::load_hidden_password(*bed->state));
        return bed;
    };
    {
        auto first = start("127.0.0.51");
        ASSERT_TRUE(first->started);
        EXPECT_EQ(first->call(178).i("flag"), 0);  // nothing kept yet
        ASSERT_EQ(first->call(179, R"([{"pwd": "secret1"}])").error, 0);
    }
    {
        auto second = start("127.0.0.52");
        ASSERT_TRUE(second->started);
        // This Bed has a fresh state and the first one is gone, so a flag of 1 can only come from
        // the file.
        EXPECT_EQ(second->call(178).i("flag"), 1);
        EXPECT_EQ(second->call(182, R"([{"pwd": "secret1"}])").error, 0);
        ASSERT_EQ(second->call(180).error, 0);
        std::string code;
        {
            std::lock_guard lk(second->state->mu);
            code = second->state->sms_code;
        }
        // An ASSERT, since the third start makes sense only if the reset went through.
        ASSERT_EQ(second->call(181, R"([{"verify_code": ")" + code + R"(", "pwd": "renewed"}])").error, 0);
    }
    {
        auto third = start("127.0.0.53");
        ASSERT_TRUE(third->started);
        // The old password no longer opens the space after a restart, so the reset replaced the
        // kept one.
        EXPECT_EQ(third->call(182, R"([{"pwd": "secret1"}])").error, 10017);
        EXPECT_EQ(third->call(182, R"([{"pwd": "renewed"}])").error, 0);
    }
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(kept.c_str());
    ::rmdir(folder.c_str());
}

// The hidden-space listing gives its entries the space's bucket, or, switched, the one a device that
// lists them otherwise gives (0).
TEST(EmuHiddenSpace, ListingBucketAsSwitched) {
    Bed bed("127.0.0.49");
    ASSERT_TRUE(bed.started);
    char tmpl[] = "/tmp/qvemu_hidden_XXXXXX";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the device lists the folder.
    const std::string folder = ::mkdtemp(tmpl);
    { std::ofstream(folder + "/m1.dat") << "data"; }
    {
        std::lock_guard lk(bed.state->mu);
        // Enabled state and password are set directly in place of 177 and 179; opening the space
        // still takes a real 182.
        bed.state->hide_enabled = true;
        bed.state->hide_pwd = "secret1";
    }
    ASSERT_EQ(bed.call(182, R"([{"pwd": "secret1"}])").error, 0);
    // The device serves "/tmp", so its paths start below it. substr(4) drops those four
    // characters: "/tmp/qvemu_hidden_ab12cd" is asked for as "/qvemu_hidden_ab12cd".
    const std::string ask =
        R"([{"path": ")" + folder.substr(4) + R"(", "srcBucketId": 1001, "offset": 0, "length": 500}])";
    // An optional tells "not switched" from "switched to 0": the empty one expects the space's own
    // 1001, the other expects 0.
    for (const std::optional<int> &listed : {std::optional<int>(), std::optional<int>(0)}) {
        {
            std::lock_guard lk(bed.state->mu);
            bed.state->hide_listed_bucket = listed;
        }
        Answer page = bed.call(185, ask);
        ASSERT_EQ(page.error, 0);
        json_object *list = member(page.data(), "filelist");
        // A missing list counts as 0 entries, so the check fails here before index 0 is read.
        ASSERT_EQ(list ? json_object_array_length(list) : 0u, 1u);
        json_object *entry = json_object_array_get_idx(list, 0);
        EXPECT_EQ(json_object_get_string(member(entry, "name")), std::string("m1.dat"));
        EXPECT_EQ(json_object_get_int(member(entry, "bucket_id")), listed.value_or(1001));
        EXPECT_EQ(json_object_get_int(member(page.data(), "totalCount")), 1);
    }
    std::remove((folder + "/m1.dat").c_str());
    ::rmdir(folder.c_str());
}

TEST(EmuTimers, FlagAndValues) {
    Bed bed("127.0.0.45");
    ASSERT_TRUE(bed.started);
    EXPECT_EQ(bed.call(337, R"([{"flag": 1}])").error, 0);
    EXPECT_EQ(bed.call(336).i("flag"), 1);
    EXPECT_EQ(bed.call(328, R"([{"switch_type": 0, "time_seconds": 3600, "once": 1}])").error, 0);
    Answer shut = bed.call(327, R"([{"switch_type": 0}])");
    EXPECT_EQ(shut.i("time_seconds"), 3600);
    EXPECT_EQ(shut.i("once"), 1);
    // Type 1 still reads 0 after type 0 was set to 3600, so each switch type keeps values of its
    // own.
    EXPECT_EQ(bed.call(327, R"([{"switch_type": 1}])").i("time_seconds"), 0);
}

// Makes one link with a password and one without, then lists, reads and cancels the first. The
// later steps use the id found in the list.
TEST(EmuShares, CreateListReadCancel) {
    Bed bed("127.0.0.46");
    ASSERT_TRUE(bed.started);
    Answer made = bed.call(
        187,
        R"([{"fileList": [{"bucketId": 1, "path": "/a/photo.jpg"}], "fileNum": 1, "hasPw": 1, "expect": 604800}])");
    EXPECT_EQ(made.error, 0);
    // The link is named after the last part of the path: "/a/photo.jpg" gives "photo.jpg".
    EXPECT_EQ(made.s("name"), "photo.jpg");
    EXPECT_EQ(made.i("hasPw"), 1);
    // The request only said hasPw 1, so the password in the reply was chosen by the device.
    EXPECT_FALSE(made.s("password").empty());
    EXPECT_EQ(
        bed.call(187,
                 R"([{"fileList": [{"bucketId": 1, "path": "/b"}], "fileNum": 1, "hasPw": 0, "expect": 0}])")
            .error,
        0);

    // A len of 0 does not mean an empty page here: both links come back.
    Answer list = bed.call(188, R"([{"offset": 0, "len": 0}])");
    EXPECT_EQ(list.i("count"), 2);
    json_object *links = member(list.first(), "shareList");
    ASSERT_EQ(json_object_array_length(links), 2u);
    json_object *first = json_object_array_get_idx(links, 0);
    const int id = json_object_get_int(member(first, "shareId"));
    EXPECT_EQ(json_object_get_int(member(first, "status")), 1);
    // The link made with hasPw 0 has no password member at all, which also shows that the list
    // keeps the order of creation.
    EXPECT_EQ(member(json_object_array_get_idx(links, 1), "password"), nullptr);

    Answer folder = bed.call(
        204, R"([{"shareId": )" + std::to_string(id) + R"(, "offset": 0, "len": 0, "fileDir": "/"}])");
    EXPECT_EQ(folder.i("count"), 1);
    EXPECT_EQ(folder.s("displayDir"), "/");

    Answer data = bed.call(
        205,
        R"([{"shareId": )" + std::to_string(id) +
            R"(, "path": "/a/photo.jpg", "type": 0, "start": 0, "end": 10, "uploadUrl": "http://up/x"}])");
    EXPECT_EQ(data.error, 0);
    EXPECT_EQ(data.s("displayName"), "photo.jpg");
    {
        std::lock_guard lk(bed.state->mu);
        // The state records the upload address it was given; the size is asserted before element 0
        // is read.
        ASSERT_EQ(bed.state->upload_urls.size(), 1u);
        EXPECT_EQ(bed.state->upload_urls[0], "http://up/x");
    }

    EXPECT_EQ(bed.call(189, R"([{"shareId": )" + std::to_string(id) + R"(, "url": "u"}])").error, 0);
    // Cancelling the same id again gives 14000, as the link is already gone; one of the two
    // remains in the next list.
    EXPECT_EQ(bed.call(189, R"([{"shareId": )" + std::to_string(id) + R"(, "url": "u"}])").error, 14000);
    EXPECT_EQ(bed.call(188, R"([{"offset": 0, "len": 0}])").i("count"), 1);
}

// A link names the device's listening address, or the host set for links (a device listening on every
// address names its LAN address).
TEST(EmuShares, LinksNameTheDevicesReachableAddress) {
    Bed bed("127.0.0.47");
    ASSERT_TRUE(bed.started);
    const struct {
        const char *linkHost;
        const char *url;
    } cases[] = {{"", "http://127.0.0.47/s/1"}, {"192.168.30.3", "http://192.168.30.3/s/2"}};
    // The order of the cases matters, because the number at the end of the address counts the
    // links made: 1, then 2. The second case also shows that a changed link_host takes effect
    // without a restart.
    for (const auto &c : cases) {
        {
            std::lock_guard lk(bed.state->mu);
            bed.state->link_host = c.linkHost;
        }
        Answer made = bed.call(
            187, R"([{"fileList": [{"bucketId": 1, "path": "/b"}], "fileNum": 1, "hasPw": 0, "expect": 0}])");
        EXPECT_EQ(made.s("url"), c.url) << c.linkHost;
    }
}

// The bin keeps an entry for the survive time in days; the page tells the seconds left.
TEST(EmuRecycle, RemainingTimeInSecondsOfTheSurviveTimeInDays) {
    Bed bed("127.0.0.48");
    ASSERT_TRUE(bed.started);
    // Taken before the request, so the device's clock can only be level or later when it works out
    // the time left.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    {
        std::lock_guard lk(bed.state->mu);
        // The expected values below rest on this default of 30 days.
        EXPECT_EQ(bed.state->survive_time, 30);
        qvemu::RecycleEntry fresh, older;
        fresh.key = 1;
        fresh.name = "fresh.txt";
        fresh.delete_time = now;
        older.key = 2;
        older.name = "older.txt";
        // Deleted 29 of 30 days ago, so one day is left: (30 - 29) * 86400 = 86400 seconds.
        older.delete_time = now - 29 * 86400;
        bed.state->bin = {fresh, older};
    }
    Answer page = bed.call(210, R"([{"offset": 0, "length": 10}])");
    ASSERT_EQ(page.error, 0);
    json_object *list = member(page.data(), "resyscleList");
    ASSERT_EQ(json_object_array_length(list), 2u);
    // Upper bounds are exact and lower ones allow 60 seconds for the test to run: 2591940 to
    // 2592000 for the fresh entry, 86340 to 86400 for the older one. Index i pairs them with the
    // page, which must keep the bin's order.
    const struct { int64_t low, high; } left[] = {{30 * 86400 - 60, 30 * 86400}, {86400 - 60, 86400}};
    for (size_t i = 0; i < 2; ++i) {
        const int64_t remain =
            json_object_get_int64(member(json_object_array_get_idx(list, i), "remain_time"));
        EXPECT_GE(remain, left[i].low) << i;
        EXPECT_LE(remain, left[i].high) << i;
    }
}
