// Folder listing, search and upload check of the emulator, driven by the raw test client.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device.h"
#include "emu_test_util.h"
#include "handlers_download.h"
#include "handlers_fileops.h"
#include "raw_test_client.h"

namespace {

using rawtest::BlockSpec;
using rawtest::RawClient;
using rawtest::RawReply;

using emutest::Json;
using emutest::key;

// The compression is undone first and the cipher second. Swapping the two steps would hand still
// compressed bytes to the decipherer. A failed gunzip gives an empty text, which then does not
// parse.
std::string decode(const RawReply &r, std::string body) {
    if (r.get("Content-Encoding") == "gzip") body = rawtest::gunzip(body).value_or("");
    if (r.get("Encrypt") == "aes") {
        EXPECT_TRUE(rawtest::aes_block0(body, key(), false));
        // Cuts the text at the first zero byte, which JSON text does not contain unescaped.
        // Without one, find gives npos and the text stays whole.
        body = body.substr(0, body.find('\0'));
    }
    return body;
}

// Returns null for a missing key, and also when `o` is null, so calls can be nested without a
// check at each step. The result is borrowed from `o` and must not be released.
json_object *get(json_object *o, const char *k) {
    json_object *v = nullptr;
    json_object_object_get_ex(o, k, &v);
    return v;
}

// A served folder: a.txt (5 bytes), b.bin (3), photos/ with c.jpg and a_pic.jpg.
struct Tree {
    std::string root;
    Tree() {
        // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and
        // not a pointer to a literal. Each Tree gets a folder of its own.
        char tmpl[] = "/tmp/qvemu_files_XXXXXX";
        root = ::mkdtemp(tmpl);
        write("/a.txt", "hello");
        write("/b.bin", "abc");
        ::mkdir((root + "/photos").c_str(), 0755);
        write("/photos/c.jpg", "jpegdata");
        write("/photos/a_pic.jpg", "x");
    }
    ~Tree() {
        // With an error code remove_all reports a failure there and does not throw it, which
        // matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk when this
    // returns. The parent folder must exist already.
    void write(const std::string &p, const std::string &text) { std::ofstream(root + p) << text; }
};

// The order of the members matters: the tree is made before the device that serves it, and the
// device is destroyed before its folder is removed. `started` keeps the result of the start for
// the test to assert on.
struct Bed {
    Tree tree;
    std::string addr;
    qvemu::Device dev;
    bool started;
    // `before`: set-up that must precede the start (bucket folders).
    explicit Bed(const std::string &a, const std::function<void(Tree &, qvemu::Device &)> &before = {})
        : addr(a), dev(tree.root, a, 0) {
        // Runs between the making of the device and its start.
        if (before) before(tree, dev);
        started = dev.start();
    }

    // Sends one enciphered command on a connection the caller holds and returns the reply still
    // encoded, so that a test can look at its headers and chunks. Gives nullopt when the request
    // cannot be sent.
    std::optional<RawReply> send(RawClient &c, int cmd, int seq, const std::string &data) {
        const std::string text = "{ \"data\": " + data + ", \"header\": { \"cmd\": " + std::to_string(cmd) +
                                 ", \"token\": 5, \"seq\": " + std::to_string(seq) + ", \"error\": 0 } }";
        BlockSpec spec;
        spec.host = addr;
        // Enciphered before the request block is built, because the block must state the size of
        // the body that is really sent.
        const std::string body = rawtest::client_encipher(text, key());
        if (!c.send_request(rawtest::request_block(spec, body.size()), body)) return std::nullopt;
        return c.read_reply();
    }
    // One command on a new connection; the decoded reply envelope.
    Json command(int cmd, const std::string &data, int seq = 1) {
        // Each command gets a new connection, so nothing carries over between two commands except
        // the state of the device.
        RawClient c(addr, dev.port());
        auto r = send(c, cmd, seq, data);
        EXPECT_TRUE(r);
        // EXPECT_TRUE does not end the test, so a null envelope is returned. Numbers read from it
        // come out as 0, so a test that expects 0 should first assert that there is a reply.
        if (!r) return Json();
        return Json(json_tokener_parse(decode(*r, r->body).c_str()));
    }
};

// A null list gives an empty result. Each element must have the key `k`, as its text is turned
// into a string without a check.
std::vector<std::string> names(json_object *list, const char *k) {
    std::vector<std::string> out;
    for (size_t i = 0; list && i < json_object_array_length(list); ++i)
        out.push_back(json_object_get_string(get(json_object_array_get_idx(list, i), k)));
    return out;
}

}  // namespace

TEST(FileHandlers, FolderListingPages) {
    Bed bed("127.0.0.20");
    ASSERT_TRUE(bed.started) << bed.dev.last_error();
    for (int cmd : {101}) {  // 185 is the hidden space: locked until 182
        Json all = bed.command(cmd, R"([{"path": "/", "srcBucketId": 3, "offset": 0, "length": 500}])");
        ASSERT_TRUE(all);
        json_object *data = get(all.get(), "data");
        EXPECT_EQ(json_object_get_int(get(data, "count")), 3);
        EXPECT_EQ(json_object_get_int(get(data, "totalCount")), 3);
        // The names come back sorted, although the file system gives no order. The folder is
        // listed like a file and counts towards the total.
        EXPECT_EQ(names(get(data, "filelist"), "name"),
                  (std::vector<std::string>{"a.txt", "b.bin", "photos"}));
        json_object *a = json_object_array_get_idx(get(data, "filelist"), 0);
        EXPECT_EQ(json_object_get_int64(get(a, "size")), 5);
        EXPECT_STREQ(json_object_get_string(get(a, "path")), "/a.txt");
        // The bucket asked for comes back in each entry. Bucket 3 has no folder of its own here,
        // so the plain tree is listed under its number.
        EXPECT_EQ(json_object_get_int(get(a, "bucket_id")), 3);
        EXPECT_EQ(json_object_get_int(get(json_object_array_get_idx(get(data, "filelist"), 2), "isFolder")),
                  1);
    }
    // Of the sorted names a.txt, b.bin and photos, offset 1 with length 1 is b.bin. The total
    // still counts the three.
    Json page = bed.command(101, R"([{"path": "/", "offset": 1, "length": 1}])");
    json_object *data = get(page.get(), "data");
    EXPECT_EQ(json_object_get_int(get(data, "count")), 1);
    EXPECT_EQ(json_object_get_int(get(data, "totalCount")), 3);
    EXPECT_EQ(names(get(data, "filelist"), "name"), (std::vector<std::string>{"b.bin"}));
    // An offset behind the end is no error: the page is empty and the total remains 2.
    Json past = bed.command(101, R"([{"path": "/photos", "offset": 9, "length": 5}])");
    EXPECT_EQ(json_object_get_int(get(get(past.get(), "data"), "count")), 0);
    EXPECT_EQ(json_object_get_int(get(get(past.get(), "data"), "totalCount")), 2);
    // A missing folder and a path that leaves the served folder get the same code.
    for (const char *bad : {R"([{"path": "/nope"}])", R"([{"path": "/../etc"}])"}) {
        Json e = bed.command(101, bad);
        EXPECT_EQ(json_object_get_int(get(get(e.get(), "header"), "error")), 10202) << bad;
    }
}

// Every entry carries the type of its name's extension (any case), as the device reports it; folders 0.
TEST(FileHandlers, EntriesCarryTheTypeOfTheirExtension) {
    Bed bed("127.0.0.29");
    ASSERT_TRUE(bed.started) << bed.dev.last_error();
    // Written after the start, which works because the folder is read anew for each listing.
    for (const char *name : {"/m.MP4", "/s.flac", "/p.JPEG", "/n.txt", "/x"}) bed.tree.write(name, "z");
    Json all = bed.command(101, R"([{"path": "/", "offset": 0, "length": 500}])");
    json_object *list = get(get(all.get(), "data"), "filelist");
    std::map<std::string, int> types;
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object *e = json_object_array_get_idx(list, i);
        types[json_object_get_string(get(e, "name"))] = json_object_get_int(get(e, "type"));
    }
    // An extension without a kind of its own (b.bin) and a name without an extension (x) both give
    // 4. Comparing whole maps also catches an entry too many or too few.
    const std::map<std::string, int> want = {{"a.txt", 4},  {"b.bin", 4},  {"m.MP4", 1},  {"n.txt", 4},
                                             {"p.JPEG", 3}, {"photos", 0}, {"s.flac", 2}, {"x", 4}};
    EXPECT_EQ(types, want);
    // Search results say the same.
    Json found = bed.command(113, R"([{"searchString": "c.jpg", "searchPath": "/"}])", 5);
    // A search wraps its results once more than a listing: data is an array, and its first element
    // holds the fileList.
    json_object *hit =
        json_object_array_get_idx(get(json_object_array_get_idx(get(found.get(), "data"), 0), "fileList"), 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(json_object_get_int(get(hit, "type")), 3);
}

TEST(FileHandlers, CraftedEntriesAreListedAmongTheRealOnes) {
    Bed bed("127.0.0.27");
    ASSERT_TRUE(bed.started) << bed.dev.last_error();
    qvemu::Faults f;
    // Five names a client must cope with: a parent folder, a slash, a backslash, a control
    // character and 300 letters. read_names skips the real "..", and "b/x" cannot be a single name
    // on the disk, so they have to be set up this way.
    f.crafted_entries["/photos"] = {{"..", true}, {"b/x"}, {"x\\y"}, {"\x01ctl"}, {std::string(300, 'n')}};
    bed.dev.set_faults(f);
    // With and without the trailing slash the same crafted entries must appear, as the listing
    // strips it before looking them up.
    for (const char *path : {"/photos", "/photos/"}) {
        Json r = bed.command(101, std::string(R"([{"path": ")") + path + R"("}])");
        json_object *data = get(r.get(), "data");
        // Two real files plus the five crafted entries.
        EXPECT_EQ(json_object_get_int(get(data, "totalCount")), 7) << path;
        // The order goes by bytes: the control character sorts before the dot, and the dot before
        // the letters.
        EXPECT_EQ(names(get(data, "filelist"), "name"),
                  (std::vector<std::string>{"\x01ctl", "..", "a_pic.jpg", "b/x", "c.jpg",
                                            std::string(300, 'n'), "x\\y"}))
            << path;
        // The path is joined without being resolved, so the client sees the parent step as it is.
        EXPECT_EQ(names(get(data, "filelist"), "path")[1], "/photos/..");
        json_object *up = json_object_array_get_idx(get(data, "filelist"), 1);
        EXPECT_EQ(json_object_get_int(get(up, "isFolder")), 1);
        json_object *slash = json_object_array_get_idx(get(data, "filelist"), 3);
        // Crafted files are given a size of 5, with nothing on the disk behind it.
        EXPECT_EQ(json_object_get_int64(get(slash, "size")), 5);
    }
    // Other folders list as they are.
    Json root = bed.command(101, R"([{"path": "/"}])");
    EXPECT_EQ(json_object_get_int(get(get(root.get(), "data"), "totalCount")), 3);
    // Asking for one is a violation the test that set them up sees.
    auto crafted = [&] {
        int n = 0;
        // The comparison adds 1 for each violation that names a crafted entry, and 0 for others.
        for (const auto &v : bed.dev.violations())
            n += v.what.find("crafted listing entry") != std::string::npos;
        return n;
    };
    // Listing the entries is no violation by itself. The count must still be 0 here, so that the 1
    // below comes from the download.
    EXPECT_EQ(crafted(), 0);
    qvemu::install_download_handler(bed.dev, std::make_shared<qvemu::DownloadScript>());
    // "\/" is JSON's escaped form of a plain slash, so the path asked for is "/photos/b/x", one of
    // the crafted entries.
    bed.command(106, R"([{"path": "\/photos\/b\/x", "offset": 0, "length": 0}])");
    EXPECT_EQ(crafted(), 1);
}

namespace {
// A missing file reads as "(none)", so the table of cases can name a removed source like any other
// text.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    if (!f) return "(none)";
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}
// Gives 0 also when the envelope or its header is missing, so the reply itself must be asserted
// before a 0 counts as success.
int header_error(const Json &env) {
    return json_object_get_int(get(get(env.get(), "header"), "error"));
}
}  // namespace

// Copy and move onto a name the target folder already holds: refused (10204 unless switched to another
// code), or, switched, the entry there replaced; never onto the source itself.
TEST(FileHandlers, CopyAndMoveOntoATakenNameAreRefusedOrReplaceAsSwitched) {
    struct Case {
        const char *name;
        int cmd;
        bool replace;
        int refusal;  // the refusal's code when not replacing
        int error;
        std::string target, source;  // the texts afterwards ("(none)": gone)
    };
    // Copy and move are each run once refused and once replacing. The sources differ just in the
    // last row, where a move that went through leaves nothing behind.
    const Case cases[] = {
        {"copy, refused as by default", 159, false, 10204, 10204, "old", "hello"},
        {"move, refused with another code", 160, false, 10206, 10206, "old", "hello"},
        {"copy, replaced", 159, true, 10204, 0, "hello", "hello"},
        {"move, replaced", 160, true, 10204, 0, "hello", "(none)"},
    };
    int port = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed("127.0.0." + std::to_string(port++));
        ASSERT_TRUE(bed.started);
        qvemu::install_fileop_handlers(bed.dev, {false});  // one whole reply
        // Takes the name before the command runs. The differing texts "old" and "hello" show
        // afterwards which file survived.
        bed.tree.write("/photos/a.txt", "old");
        qvemu::Faults f;
        f.replace_existing_target = c.replace;
        // Set for the replacing cases as well, because the copy onto itself further down is
        // refused with this code there too.
        f.existing_target_error = c.refusal;
        bed.dev.set_faults(f);
        Json r = bed.command(
            c.cmd, R"([{"path": "\/a.txt", "srcBucketId": 1, "desPath": "\/photos", "desBucketId": 1}])");
        ASSERT_TRUE(r);
        EXPECT_EQ(header_error(r), c.error);
        EXPECT_EQ(read_file(bed.tree.root + "/photos/a.txt"), c.target);
        EXPECT_EQ(read_file(bed.tree.root + "/a.txt"), c.source);
        // Onto itself (its own folder): refused whatever the switch, the file kept.
        Json self = bed.command(
            c.cmd, R"([{"path": "\/b.bin", "srcBucketId": 1, "desPath": "\/", "desBucketId": 1}])");
        // Expects the refusal even with replacing switched on. Clearing the target first would
        // destroy the one file that is both source and target.
        EXPECT_EQ(header_error(self), c.refusal);
        EXPECT_EQ(read_file(bed.tree.root + "/b.bin"), "abc");
    }
}

// A download and the attributes read the bucket they name: a bucket with a folder of its own serves from
// there.
TEST(FileHandlers, DownloadsReadTheBucketAsked) {
    // The folder of bucket 9 is named before the device starts, and its file has the same name as
    // one in the root. Reading from the wrong place then gives the wrong text and not just an
    // error.
    Bed bed("127.0.0.64", [](Tree &tree, qvemu::Device &dev) {
        dev.set_bucket_folder(9, "hid");
        ::mkdir((tree.root + "/hid").c_str(), 0755);
        tree.write("/hid/a.txt", "hidden bytes");
    });
    ASSERT_TRUE(bed.started);
    qvemu::install_download_handler(bed.dev, std::make_shared<qvemu::DownloadScript>());
    const struct {
        int bucket;
        std::string body;
    } cases[] = {{9, "hidden bytes"}, {1, "hello"}};
    // Bucket 1 has no folder set, so it must serve a.txt from the root.
    for (const auto &c : cases) {
        RawClient client(bed.addr, bed.dev.port());
        auto r = bed.send(client, 106, 1,
                          R"([{"path": "\/a.txt", "srcBucketId": )" + std::to_string(c.bucket) +
                              R"(, "offset": 0, "length": 0}])");
        ASSERT_TRUE(r);
        // Compared as received, without decode, since the file's bytes are expected as they are.
        EXPECT_EQ(r->body, c.body) << "bucket " << c.bucket;
        // Its attributes (a download asks for its size first) come from the same place.
        Json attr =
            bed.command(105, R"([{"path": "\/a.txt", "srcBucketId": )" + std::to_string(c.bucket) + "}]");
        // The sizes differ as well, 12 against 5, so attributes taken from the wrong bucket would
        // be noticed.
        json_object *a = json_object_array_get_idx(get(attr.get(), "data"), 0);
        EXPECT_EQ(json_object_get_int64(get(a, "fileSize")), static_cast<int64_t>(c.body.size()))
            << "bucket " << c.bucket;
    }
}

TEST(FileHandlers, StorageDescribesTheServedFolder) {
    Bed bed("127.0.0.21");
    ASSERT_TRUE(bed.started);
    Json r = bed.command(100, "{}");
    json_object *disk = json_object_array_get_idx(get(get(r.get(), "data"), "diskInfoList"), 0);
    // Asserted and not merely expected, because the checks below read fields of this object.
    ASSERT_NE(disk, nullptr);
    EXPECT_GT(json_object_get_int64(get(disk, "size")), 0);
    EXPECT_NE(get(disk, "displayName"), nullptr);
}

TEST(FileHandlers, SearchInOneBody) {
    Bed bed("127.0.0.22");
    ASSERT_TRUE(bed.started);
    // The name "photos" holds no "a", so the folder is no hit itself, yet the search must still go
    // into it to find a_pic.jpg. The number 77 must come back as seq.
    Json r = bed.command(113, R"([{"searchString": "a", "searchPath": "/"}])", 77);
    json_object *first = json_object_array_get_idx(get(r.get(), "data"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(json_object_get_int(get(first, "seq")), 77);
    EXPECT_EQ(json_object_get_int(get(first, "status")), 1);
    EXPECT_EQ(json_object_get_int(get(first, "curCount")), 2);
    EXPECT_EQ(names(get(first, "fileList"), "filePath"),
              (std::vector<std::string>{"/a.txt", "/photos/a_pic.jpg"}));
}

TEST(FileHandlers, MultiSearchStreamsBatches) {
    Bed bed("127.0.0.23");
    ASSERT_TRUE(bed.started);
    RawClient c(bed.addr, bed.dev.port());
    // No search path is sent, so the search starts at the root. The dot matches the four files and
    // leaves out the folder "photos".
    auto r = bed.send(
        c, 117, 9, R"([{"condition": 0, "search_key_list": [{"search_key": ".", "search_key_type": 0}]}])");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->has("Transfer-Encoding"));
    ASSERT_EQ(r->chunks.size(), 3u);  // 2 + 2 entries, then the closing batch
    std::vector<std::string> paths;
    std::vector<int> statuses;
    for (const auto &chunk : r->chunks) {
        // Each chunk is a whole envelope encoded by itself, so it is decoded alone, using the
        // headers of the one reply.
        Json env(json_tokener_parse(decode(*r, chunk).c_str()));
        ASSERT_TRUE(env);
        json_object *first = json_object_array_get_idx(get(env.get(), "data"), 0);
        EXPECT_EQ(json_object_get_int(get(first, "seq")), 9);
        statuses.push_back(json_object_get_int(get(first, "status")));
        for (const auto &p : names(get(first, "fileList"), "filePath")) paths.push_back(p);
    }
    EXPECT_EQ(statuses, (std::vector<int>{1, 1, 2}));
    // The paths are gathered over the chunks in the order they came, so this also checks that no
    // hit is lost or sent twice where one batch ends and the next begins.
    EXPECT_EQ(paths, (std::vector<std::string>{"/a.txt", "/b.bin", "/photos/a_pic.jpg", "/photos/c.jpg"}));
}

TEST(FileHandlers, UploadCheckReportsWhatIsMissing) {
    Bed bed("127.0.0.24");
    ASSERT_TRUE(bed.started);
    Json unknown = bed.command(108, R"([{"path": "/new.txt", "fileSize": 10}])");
    EXPECT_EQ(json_object_get_int(get(get(unknown.get(), "data"), "status")), 0);
    // With status 0 the count is left out altogether, which is not the same as a count of 0.
    EXPECT_EQ(get(get(unknown.get(), "data"), "count"), nullptr);

    // The file holds 5 bytes of the 12 announced, so the missing range runs from 5 up to 12.
    Json partial = bed.command(108, R"([{"path": "/a.txt", "fileSize": 12}])");
    json_object *data = get(partial.get(), "data");
    EXPECT_EQ(json_object_get_int(get(data, "status")), 1);
    EXPECT_EQ(json_object_get_int(get(data, "count")), 1);
    json_object *range = json_object_array_get_idx(get(data, "incompleteInfo"), 0);
    EXPECT_EQ(json_object_get_int64(get(range, "start")), 5);
    EXPECT_EQ(json_object_get_int64(get(range, "end")), 12);

    // A complete file keeps status 1 and sends the list of missing ranges empty.
    Json complete = bed.command(108, R"([{"path": "/a.txt", "fileSize": 5}])");
    EXPECT_EQ(json_object_get_int(get(get(complete.get(), "data"), "count")), 0);
    EXPECT_EQ(json_object_array_length(get(get(complete.get(), "data"), "incompleteInfo")), 0u);
}

// An upload body that stops arriving part-way (the client gone, its connection not closed yet) and is then
// cut: the check names every byte the device holds, while the body is still open and after the cut, whatever
// the device's record on disk has caught up with. The body is handed straight to the upload's handler.
TEST(FileHandlers, UploadCheckNamesEveryByteAnUnfinishedBodyHolds) {
    Bed bed("127.0.0.30");
    ASSERT_TRUE(bed.started);
    constexpr int64_t kSize = int64_t{12} << 20;
    // 3158073 bytes: 48 full pieces of 64 KiB, then one of 12345.
    constexpr int64_t kArrived = (int64_t{3} << 20) + 12345;  // between two of the record's steps
    // The pattern repeats after 251 bytes, which does not divide 64 KiB. A piece written at the
    // place of its neighbour therefore shows up as wrong bytes.
    const auto byte = [](int64_t at) { return static_cast<char>(at * 7 % 251); };
    // Guards fed, waiting and cut, which the upload thread and the test thread share.
    std::mutex mu;
    std::condition_variable changed;
    int64_t fed = 0;
    bool waiting = false, cut = false;
    qvemu::Request req;
    Json data(json_tokener_parse(("[{\"path\": \"/up.bin\", \"offset\": 0, \"length\": " +
                                  std::to_string(kSize) + ", \"fileSize\": " + std::to_string(kSize) + "}]")
                                     .c_str()));
    req.cmd = 107;
    // Borrowed from `data`, which has to outlive the thread that runs the handler. The join below
    // sees to that.
    req.data = data.get();
    // Announces the full size, although the body stops at kArrived.
    req.body_length = kSize;
    // 64 KiB at a time up to kArrived, then nothing until the cut, which ends the body.
    req.read_body = [&](char *buf, size_t n) -> size_t {
        std::unique_lock<std::mutex> lock(mu);
        // Asking for more than has arrived marks the stall and then blocks until the cut. The 0
        // returned afterwards tells the handler that the body has ended.
        if (fed >= kArrived) {
            waiting = true;
            changed.notify_all();
            changed.wait(lock, [&] { return cut; });
            return 0;
        }
        // The smallest of what the handler has room for, 64 KiB, and what is left up to kArrived,
        // so the feed stops at exactly that byte.
        n = static_cast<size_t>(std::min<int64_t>({static_cast<int64_t>(n), 64 << 10, kArrived - fed}));
        for (size_t i = 0; i < n; ++i) buf[i] = byte(fed + static_cast<int64_t>(i));
        fed += static_cast<int64_t>(n);
        return n;
    };
    // Runs on a thread of its own because the handler blocks in read_body until the cut, while the
    // test sends its checks meanwhile.
    std::thread body([&] { bed.dev.handler(107)(bed.dev, req); });
    // Asks the device through a real connection for the missing ranges and returns them as pairs
    // of start and end.
    const auto missing = [&] {
        Json r = bed.command(108, "[{\"path\": \"/up.bin\", \"fileSize\": " + std::to_string(kSize) + "}]");
        std::vector<std::pair<int64_t, int64_t>> out;
        json_object *list = get(get(r.get(), "data"), "incompleteInfo");
        for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
            json_object *range = json_object_array_get_idx(list, i);
            out.emplace_back(json_object_get_int64(get(range, "start")),
                             json_object_get_int64(get(range, "end")));
        }
        return out;
    };
    // The same single range is expected before and after the cut.
    const std::vector<std::pair<int64_t, int64_t>> rest = {{kArrived, kSize}};
    {
        // Every chunk fed is written once the handler asks for the next one.
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return waiting; });
    }
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which ends the program. The cut and the join below have to be reached.
    EXPECT_EQ(missing(), rest) << "while the body is open";
    {
        std::lock_guard<std::mutex> lock(mu);
        // Set under the mutex, so the change cannot fall between the waiting thread's look at the
        // flag and its going to sleep, where the wake-up would be lost.
        cut = true;
    }
    changed.notify_all();
    // The handler has returned after this, so the second check sees the state it left behind.
    body.join();
    EXPECT_EQ(missing(), rest) << "after the cut";
    // The unfinished upload is held under the target's name with ".part" added.
    std::ifstream part(bed.tree.root + "/up.bin.part", std::ios::binary);
    std::string held(static_cast<size_t>(kArrived), '\0');
    // The read also fails if the file holds fewer bytes than were fed.
    ASSERT_TRUE(part.read(held.data(), kArrived));
    // Counts the differences and compares once, so a fault shows as one number and not as a
    // message per byte.
    int64_t wrong = 0;
    for (int64_t i = 0; i < kArrived; ++i) wrong += held[static_cast<size_t>(i)] != byte(i);
    EXPECT_EQ(wrong, 0) << "bytes held that differ from those sent";
}
