// Folder listings (101, 185), search (113 in one body, 117 streamed in batches) and the upload check
// (108), all over the device's served folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files_state.h"
#include "handlers.h"

namespace qvemu {

namespace {

// Lets a unique_ptr drop its json-c reference on each way out of a scope. Objects already added to
// a parent belong to that parent and must not be wrapped as well.
struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

constexpr int kNotFound = 10202;
constexpr size_t kSearchBatch = 2;  // entries per streamed search chunk

// Device paths stay under the served folder.
bool safe_path(const std::string &p) {
    return !leaves_root(p);
}

// Adds a slash unless the folder ends in one: "/" and "a.txt" give "/a.txt", "/photos" and "c.jpg"
// give "/photos/c.jpg".
std::string join(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir.back() != '/') return dir + "/" + name;
    return dir + name;
}

// Kind, size and date mean something just while `known` is true. Code that takes entries from
// read_names has to call stat_entry before reading them.
struct Entry {
    std::string name, path;  // device path
    bool folder = false;
    int64_t size = 0;
    int64_t mtime = 0;
    bool known = false;  // kind, size and date filled in (or named by a fault switch, not on the disk)
};

// Fills the kind, size and date of `en` from the served folder; false when it is gone.
bool stat_entry(const std::string &root, Entry &en) {
    // Returning early spares a second stat. It also keeps crafted entries, which have no file
    // behind them and would otherwise be dropped as gone.
    if (en.known) return true;
    struct stat st {};
    // stat follows links, so a link shows the kind and size of its target, and a link to nowhere
    // fails here.
    if (::stat((root + en.path).c_str(), &st) != 0) return false;
    en.known = true;
    en.folder = S_ISDIR(st.st_mode);
    en.size = en.folder ? 0 : static_cast<int64_t>(st.st_size);
    en.mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

// The folder's entries by name; false when it is no folder. Files and folders are only named (`known`
// false: stat_entry fills them in); links are followed at once and left out when they lead nowhere.
bool read_names(const std::string &root, const std::string &dev_path, std::vector<Entry> &out) {
    DIR *d = ::opendir((root + dev_path).c_str());
    if (!d) return false;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        Entry en;
        en.name = name;
        en.path = join(dev_path.empty() ? "/" : dev_path, name);
        // Plain files and folders are kept without a stat. Links, and entries whose kind the file
        // system does not report (DT_UNKNOWN), are looked up at once.
        if (e->d_type != DT_REG && e->d_type != DT_DIR && !stat_entry(root, en)) continue;
        out.push_back(std::move(en));
    }
    ::closedir(d);
    // readdir promises no order. Sorting by name lets an offset mean the same entry from one page
    // request to the next while the folder stays unchanged. The comparison is by bytes, so "Z"
    // comes before "a".
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return true;
}

// The folder's entries by name, each stat'ed (those gone meanwhile left out); false when it is no folder.
bool read_folder(const std::string &root, const std::string &dev_path, std::vector<Entry> &out) {
    if (!read_names(root, dev_path, out)) return false;
    out.erase(std::remove_if(out.begin(), out.end(), [&](Entry &en) { return !stat_entry(root, en); }),
              out.end());
    return true;
}

// Goes depth first: a folder's own hit comes before those inside it. Folders are entered whether
// or not their name matches. The match is case-sensitive, and an empty needle matches every name,
// since find then returns 0.
void walk(const std::string &root, const std::string &dev_path, const std::string &needle,
          std::vector<Entry> &hits) {
    std::vector<Entry> entries;
    // A folder that cannot be opened adds no hits, so a search below a missing path ends in an
    // empty result and not in kNotFound.
    if (!read_folder(root, dev_path, entries)) return;
    for (const auto &e : entries) {
        if (e.name.find(needle) != std::string::npos) hits.push_back(e);
        if (e.folder) walk(root, e.path, needle, hits);
    }
}

// Leaves `data` unset, which the hidden-space handler of 185 relies on to tell an error from a
// listing.
Reply not_found() {
    Reply r;
    r.error = kNotFound;
    return r;
}

// Takes ownership of `data`: the caller must not release it. The text is made while `owned` still
// holds the object.
Reply with_data(json_object *data) {
    Json owned(data);
    Reply r;
    r.data = json_text(data);
    return r;
}

}  // namespace

// Reads the names, mixes in the crafted entries, cuts out the asked page and stats just that page.
// The hidden-space handler of 185 calls this too, after its own lock check.
Reply folder_listing(Device &device, const Request &req) {
    std::string path = arg_str(req, "path");
    if (path.empty()) path = "/";
    std::vector<Entry> entries;
    // The bucket picks the folder served from and is also echoed in each entry. A request without
    // one uses 0.
    const int bucket = arg(req, "srcBucketId") ? json_object_get_int(arg(req, "srcBucketId")) : 0;
    // Only the page's entries are stat'ed: a folder of 10,000 listed a page at a time read every entry's
    // attributes for each page.
    const std::string root = device.bucket_root(bucket);
    // The path check stands first, so a path that leaves the root is turned down before a folder
    // is opened. Both cases get the same error.
    if (!safe_path(path) || !read_names(root, path, entries)) return not_found();
    // Crafted entries are keyed without a trailing slash, so "/photos/" must find "/photos". The
    // size test keeps "/" itself from becoming empty.
    std::string key = path;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    const Faults faults = device.faults();
    if (const auto it = faults.crafted_entries.find(key); it != faults.crafted_entries.end()) {
        for (const Faults::CraftedEntry &c : it->second) {
            Entry en;
            en.name = c.name;
            en.path = crafted_path(key, c.name);
            en.folder = c.folder;
            en.size = c.folder ? 0 : 5;
            en.mtime = 1'600'000'000;
            // Marks the entry as filled in, so that stat_entry does not look for it on the disk
            // and drop it.
            en.known = true;
            entries.push_back(en);
        }
        // The crafted entries were appended at the end. Sorting again gives them their places
        // among the real ones before the page is cut.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry &a, const Entry &b) { return a.name < b.name; });
    }
    // Counted before the page is stat'ed, so totalCount can include an entry that has vanished
    // since, while count does not.
    const int64_t total = static_cast<int64_t>(entries.size());
    // Kept within 0 to total: offset 9 in a folder of 2 becomes 2, which leaves an empty page, and
    // a negative offset becomes 0.
    const int64_t offset =
        std::clamp<int64_t>(arg(req, "offset") ? json_object_get_int64(arg(req, "offset")) : 0, 0, total);
    // Without a length the rest of the folder is listed. A length of 0 that was sent lists
    // nothing.
    int64_t length = arg(req, "length") ? json_object_get_int64(arg(req, "length")) : total;
    // Compared with what is left after the offset, so a huge length cannot overflow a sum. The
    // offset has to be clamped first, or the upper bound here could fall below 0.
    length = std::clamp<int64_t>(length, 0, total - offset);
    json_object *data = json_object_new_object();
    json_object *list = json_object_new_array();
    int64_t listed = 0;
    for (int64_t i = offset; i < offset + length; ++i) {
        Entry &e = entries[static_cast<size_t>(i)];
        if (!stat_entry(root, e)) continue;  // gone since the folder was read
        ++listed;
        json_object *o = json_object_new_object();
        json_object_object_add(o, "name", json_object_new_string(e.name.c_str()));
        json_object_object_add(o, "isFolder", json_object_new_int(e.folder ? 1 : 0));
        json_object_object_add(o, "size", json_object_new_int64(e.size));
        json_object_object_add(o, "path", json_object_new_string(e.path.c_str()));
        // Keeps the low 32 bits, read as unsigned: 1600000000 goes out unchanged, while a date of
        // -1 becomes 4294967295.
        json_object_object_add(o, "data", json_object_new_int64(e.mtime & 0xffffffff));
        json_object_object_add(o, "isStore", json_object_new_int(0));
        json_object_object_add(o, "bucket_id", json_object_new_int(bucket));
        json_object_object_add(o, "type", json_object_new_int(entry_type(e.name, e.folder)));
        json_object_array_add(list, o);
    }
    json_object_object_add(data, "count", json_object_new_int(static_cast<int>(listed)));
    json_object_object_add(data, "totalCount", json_object_new_int(static_cast<int>(total)));
    json_object_object_add(data, "filelist", list);
    return with_data(data);
}

namespace {

using TagMap = std::map<std::string, std::vector<std::string>>;

// Expects an entry that has been stat'ed, as those from walk are. The caller takes over the
// returned object.
json_object *search_entry(const Entry &e, const TagMap &tags) {
    json_object *o = json_object_new_object();
    json_object_object_add(o, "fileName", json_object_new_string(e.name.c_str()));
    json_object_object_add(o, "filePath", json_object_new_string(e.path.c_str()));
    json_object_object_add(o, "isFolder", json_object_new_int(e.folder ? 1 : 0));
    json_object_object_add(o, "fileSize", json_object_new_int64(e.size));
    json_object_object_add(o, "fileData", json_object_new_int(static_cast<int32_t>(e.mtime)));
    json_object_object_add(o, "bucket_id", json_object_new_int(0));
    json_object_object_add(o, "isStore", json_object_new_int(0));
    json_object_object_add(o, "type", json_object_new_int(entry_type(e.name, e.folder)));
    json_object *list = json_object_new_array();
    // Tags are found by device path. An entry without tags still gets an empty tagList, so the key
    // is present in each result.
    if (const auto it = tags.find(e.path); it != tags.end()) {
        for (const auto &t : it->second) {
            json_object *tag = json_object_new_object();
            json_object_object_add(tag, "tagName", json_object_new_string(t.c_str()));
            json_object_array_add(list, tag);
        }
    }
    json_object_object_add(o, "tagList", list);
    return o;
}

// One search batch: [{seq, status, curCount, fileList}].
std::string batch(int32_t seq, int status, const std::vector<Entry> &hits, size_t from, size_t to,
                  const TagMap &tags = {}) {
    // Once o is added, arr owns the whole tree and releases it on return. Until then o has no
    // owner.
    Json arr(json_object_new_array());
    json_object *o = json_object_new_object();
    json_object_object_add(o, "seq", json_object_new_int(seq));
    json_object_object_add(o, "status", json_object_new_int(status));
    json_object_object_add(o, "curCount", json_object_new_int(static_cast<int>(to - from)));
    json_object *list = json_object_new_array();
    // The range leaves out `to`, so equal bounds write an empty list with a curCount of 0.
    for (size_t i = from; i < to; ++i) json_object_array_add(list, search_entry(hits[i], tags));
    json_object_object_add(o, "fileList", list);
    json_object_array_add(arr.get(), o);
    return json_text(arr.get());
}

Reply search(Device &device, const Request &req) {
    std::string path = arg_str(req, "searchPath");
    if (path.empty()) path = "/";
    if (!safe_path(path)) return not_found();
    std::vector<Entry> hits;
    walk(device.root(), path, arg_str(req, "searchString"), hits);
    Reply r;
    // One batch with status 1 holds all the hits, with no closing batch after it. No tags are
    // passed, so each tagList is empty here.
    r.data = batch(req.seq, 1, hits, 0, hits.size());
    return r;
}

// Streamed: batches of kSearchBatch entries with status 1, then a closing batch with status 2.
Reply search_multi(Device &device, const Request &req) {
    std::string needle;
    // The first key is the one searched for, and further keys are ignored. Without a key the
    // needle stays empty and matches every entry.
    if (json_object *keys = arg(req, "search_key_list"); keys && json_object_array_length(keys) > 0) {
        json_object *k = nullptr;
        if (json_object_object_get_ex(json_object_array_get_idx(keys, 0), "search_key", &k))
            needle = json_object_get_string(k);
    }
    // The search starts at the root unless the request names a path.
    std::string path = "/";
    if (json_object *where = arg(req, "search_path_info")) {
        json_object *p = nullptr;
        if (json_object_object_get_ex(where, "search_path", &p)) path = json_object_get_string(p);
    }
    if (!safe_path(path)) return not_found();
    std::vector<Entry> hits;
    walk(device.root(), path, needle, hits);
    const auto st = files_state(device);
    TagMap tags;
    Reply r;
    {
        std::lock_guard<std::mutex> lk(st->mu);
        // Copied under the lock, so the batches below are built without holding it and share one
        // view of the tags.
        tags = st->tags;
        r.chunk_interval_ms = st->search_pace_ms;
        // Keeps the arguments as plain JSON text, so what a client asked for can be looked at
        // later.
        if (json_object *keys = request_args(req))
            st->search_requests.push_back(json_object_to_json_string_ext(keys, JSON_C_TO_STRING_PLAIN));
    }
    // Five hits give batches of 2, 2 and 1. With no hits the loop does not run, and the closing
    // batch is the whole answer.
    for (size_t from = 0; from < hits.size(); from += kSearchBatch)
        r.chunks.push_back(batch(req.seq, 1, hits, from, std::min(hits.size(), from + kSearchBatch), tags));
    r.chunks.push_back(batch(req.seq, 2, hits, 0, 0));
    return r;
}

// What the device already holds of the target: nothing (status 0), a prefix (the rest is missing) or all.
Reply upload_check(Device &device, const Request &req) {
    const std::string path = arg_str(req, "path");
    const int64_t want = arg(req, "fileSize") ? json_object_get_int64(arg(req, "fileSize")) : 0;
    struct stat st {};
    json_object *data = json_object_new_object();
    // The path check comes before the stat. A missing target, a folder and a path that leaves the
    // root all answer status 0, without count or ranges.
    if (!safe_path(path) || ::stat((device.root() + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        json_object_object_add(data, "status", json_object_new_int(0));
        return with_data(data);
    }
    const int64_t have = static_cast<int64_t>(st.st_size);
    json_object_object_add(data, "status", json_object_new_int(1));
    json_object *ranges = json_object_new_array();
    // The held bytes are taken to be the start of the file, so what is missing is one range at the
    // end: 5 held of 12 gives start 5 and end 12, the end not included. Holding as much as asked
    // or more leaves the list empty.
    if (have < want) {
        json_object *range = json_object_new_object();
        json_object_object_add(range, "start", json_object_new_int64(have));
        json_object_object_add(range, "end", json_object_new_int64(want));
        json_object_array_add(ranges, range);
    }
    json_object_object_add(data, "count",
                           json_object_new_int(static_cast<int>(json_object_array_length(ranges))));
    json_object_object_add(data, "incompleteInfo", ranges);
    return with_data(data);
}

}  // namespace

// Joins as read_names does, with an empty folder meaning the root. The name goes in as it is, so
// ".." is not resolved.
std::string crafted_path(const std::string &folder, const std::string &name) {
    return join(folder.empty() ? "/" : folder, name);
}

// install_hidden_space sets 185 as well. It has to come after this call, or the plain listing
// would take the place of the one that checks the lock.
void install_listing_handlers(Device &device) {
    device.set_handler(101, folder_listing);
    device.set_handler(185, folder_listing);  // the hidden-space family adds its lock
    device.set_handler(113, search);
    device.set_handler(117, search_multi);
    device.set_handler(108, upload_check);
}

}  // namespace qvemu
