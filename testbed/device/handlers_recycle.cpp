// Recycle bin: 167 moves what it deletes into the bin folder (beside the served folder), 210 pages the bin,
// 214/215 read and set the retention, 211 restores to the original paths, 212 deletes for good, 213
// empties. The changing commands stream one chunk per entry and do each entry's work as its chunk goes out,
// so a client that leaves mid-way leaves the rest in the bin.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "admin_family.h"

namespace qvemu {

// The bin folder lies beside the served folder, so removing the served folder would not take it
// along; it goes with the state instead. The error_code overload keeps a failed removal from
// throwing out of a destructor.
AdminState::~AdminState() {
    if (!bin_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(bin_dir, ec);
    }
}

namespace admin {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Builds the one-element array each chunk carries: progress(1, 2, 5) gives
// [{"status":1,"curCount":2,"totalCount":5}]. The streams here use 0 for the opening chunk, 1 for
// an entry done and normally 2 for the end.
std::string progress(int status, int64_t cur, int64_t total) {
    return "[{\"status\":" + std::to_string(status) + ",\"curCount\":" + std::to_string(cur) +
           ",\"totalCount\":" + std::to_string(total) + "}]";
}

// Maps a request path to the disk; "a/b" and "/a/b" both become root + "/a/b". An empty result
// means the path was refused, so callers must test for it before touching the disk.
std::string local(const Device &d, const std::string &p) {
    if (p.empty() || leaves_root(p)) return {};
    return d.root() + (p.front() == '/' ? p : "/" + p);
}

// The bin folder, made on first use (st->mu held).
const std::string &bin_folder(const Device &d, AdminState &st) {
    if (st.bin_dir.empty()) {
        // The suffix is added to the root's own name, not as a path component: root /tmp/dev gives
        // /tmp/dev.recycle. Entries move by rename, which does not work across filesystems, so the
        // bin has to stay on the root's one.
        st.bin_dir = d.root() + ".recycle";
        std::error_code ec;
        fs::create_directories(st.bin_dir, ec);
    }
    return st.bin_dir;
}

// Keys named in a 211/212 request, in order.
std::vector<int> requested_keys(const Request &req) {
    std::vector<int> keys;
    json_object *list = get(request_args(req), "ResyscleList");
    // An entry without a resyscleKey becomes -1 rather than being dropped, so it still counts in
    // the total and gets its chunk.
    for (size_t i = 0; list != nullptr && i < json_object_array_length(list); ++i)
        keys.push_back(geti(json_object_array_get_idx(list, i), "resyscleKey", -1));
    return keys;
}

enum class BinOp { Restore, Delete };

// One entry's work: false when the key is not in the bin.
bool apply(const Device &d, AdminState &st, int key, BinOp op) {
    // Looks the key up afresh for each entry, because erasing shifts positions and the bin may
    // change between two chunks. Takes no lock itself: the caller holds st->mu.
    auto it =
        std::find_if(st.bin.begin(), st.bin.end(), [key](const RecycleEntry &e) { return e.key == key; });
    if (it == st.bin.end()) return false;
    std::error_code ec;
    if (op == BinOp::Restore) {
        const std::string to = local(d, it->path);
        if (!to.empty()) {
            // The original parent folder may have been deleted since, so it is made again before
            // the rename that needs it.
            fs::create_directories(fs::path(to).parent_path(), ec);
            fs::rename(it->stored, to, ec);
        }
    } else {
        // An entry can be a whole folder that came in with a single rename, hence the recursive
        // removal.
        fs::remove_all(it->stored, ec);
    }
    st.bin.erase(it);
    // Only keys that were found are counted; an unknown or repeated key gets a chunk but leaves
    // this number alone.
    ++st.bin_ops_done;
    return true;
}

// The streamed answer of 211-213 over `keys`: a status-0 chunk, then one chunk per entry done as it goes.
Reply bin_stream(Device &d, const State &st, std::vector<int> keys, BinOp op) {
    Reply r;
    int end_status = 2;
    {
        Lock lk(st->mu);
        r.chunk_interval_ms = st->bin_chunk_interval_ms;
        // 0 means no override, so the stream ends with status 2.
        if (st->recycle_status_override != 0) end_status = st->recycle_status_override;
        // Here all the work is done before the reply leaves, under a single lock, and curCount is
        // the number of keys asked for, found or not.
        if (st->recycle_whole_reply) {
            for (int k : keys) apply(d, *st, k, op);
            r.data = "[{\"status\":2,\"curCount\":" + std::to_string(keys.size()) +
                     ",\"totalCount\":" + std::to_string(keys.size()) + "}]";
            return r;
        }
    }
    const auto total = static_cast<int64_t>(keys.size());
    // Shared, so that the closure can advance it from a const call and copies of the closure keep
    // one position. With two keys the calls see -1, 0, 1, 2, 3: opening, two entries, end, nothing
    // more.
    auto at = std::make_shared<int64_t>(-1);
    // The closure runs after this function has returned, so the device must outlive the stream.
    Device *dev = &d;
    r.next_chunk = [dev, st, keys = std::move(keys), op, at, total,
                    end_status]() -> std::optional<std::string> {
        const int64_t i = (*at)++;
        if (i < 0) return progress(0, 0, total);
        if (i < total) {
            // Locked per entry and released between chunks, so a slow client does not block other
            // commands.
            Lock lk(st->mu);
            apply(*dev, *st, keys[static_cast<size_t>(i)], op);
            return progress(1, i + 1, total);
        }
        if (i == total) return progress(end_status, total, total);
        return std::nullopt;
    };
    return r;
}

}  // namespace

void install_recycle(Device &d, const State &st) {
    // Delete with progress: each path goes to the bin as its chunk goes out.
    d.set_handler(167, [st](Device &dev, const Request &req) {
        // The paths are copied out of the request because the chunks are produced after this
        // handler has returned.
        std::vector<std::pair<std::string, int>> paths;
        json_object *list = get(req.data, "FileListInfo");
        for (size_t i = 0; list != nullptr && i < json_object_array_length(list); ++i) {
            json_object *e = json_object_array_get_idx(list, i);
            paths.emplace_back(gets(e, "filePath"), geti(e, "srcBucketId"));
        }
        const auto total = static_cast<int64_t>(paths.size());
        auto at = std::make_shared<int64_t>(-1);
        Device *devp = &dev;
        Reply r;
        r.next_chunk = [devp, st, paths, at, total]() -> std::optional<std::string> {
            const int64_t i = (*at)++;
            if (i < 0) return progress(0, 0, total);
            if (i == total) return progress(2, total, total);
            if (i > total) return std::nullopt;
            const auto &[path, bucket] = paths[static_cast<size_t>(i)];
            const std::string from = local(*devp, path);
            std::error_code ec;
            // A refused or missing path is skipped, but its chunk still goes out and counts.
            if (!from.empty() && fs::exists(from, ec)) {
                Lock lk(st->mu);
                RecycleEntry e;
                e.key = st->next_bin_key++;
                e.name = fs::path(from).filename().string();
                e.path = path;
                e.bucket_id = bucket;
                // Type and size have to be read before the rename, after which nothing is left at
                // the old path. Folders report size 0.
                e.is_folder = fs::is_directory(from, ec) ? 1 : 0;
                e.size = e.is_folder ? 0 : static_cast<int64_t>(fs::file_size(from, ec));
                e.delete_time = static_cast<int64_t>(std::time(nullptr));
                // Named by key, not by file name, so two deleted files called a.txt do not collide
                // in the bin.
                e.stored = bin_folder(*devp, *st) + "/" + std::to_string(e.key);
                fs::rename(from, e.stored, ec);
                // A successful rename clears ec, so only its own failure counts here. The file
                // then stays where it was and its key is simply not used again.
                if (!ec) st->bin.push_back(std::move(e));
            }
            return progress(1, i + 1, total);
        };
        return r;
    });
    d.set_handler(210, [st](Device &, const Request &req) {
        json_object *a = request_args(req);
        Lock lk(st->mu);
        const auto total = static_cast<int64_t>(st->bin.size());
        // The offset is clamped first so that total - offset cannot go negative, which the second
        // clamp needs. With 10 entries, offset 8 and length 5 give 2 entries; offset 12 gives
        // none.
        const int64_t offset = std::clamp<int64_t>(geti(a, "offset"), 0, total);
        const int64_t length = std::clamp<int64_t>(geti(a, "length"), 0, total - offset);
        json_object *list = json_object_new_array();
        // Read once so that all entries of a page are measured against the same moment. With a
        // retention of 30 days, an entry deleted one day ago has 2592000 - 86400 = 2505600 seconds
        // left; past its time the value is negative.
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (int64_t i = offset; i < offset + length; ++i) {
            const RecycleEntry &e = st->bin[static_cast<size_t>(i)];
            json_object_array_add(
                list, Obj{}
                          .i("key", e.key)
                          .i("size", e.size)
                          .i("data", e.delete_time)
                          .i("isFolder", e.is_folder)
                          .s("name", e.name)
                          .s("path", e.path)
                          .i("delete_time", e.delete_time)
                          .i("remain_time", e.delete_time + st->survive_time * kSecondsPerDay - now)
                          .i("bucketId", e.bucket_id)
                          .o);
        }
        return object(Obj{}.i("count", length).i("totalCount", total).put("resyscleList", list));
    });
    d.set_handler(214, [st](Device &, const Request &) {
        Lock lk(st->mu);
        json_object *buckets = json_object_new_array();
        for (const auto &[id, type] : st->bin_buckets)
            json_object_array_add(buckets, Obj{}.i("bucket_id", id).i("type", type).o);
        return object(Obj{}.i("survive_time", st->survive_time).put("bucket_list", buckets));
    });
    d.set_handler(215, [st](Device &, const Request &req) {
        if (!has(req.data, "surviveTime")) return error_reply(kDataError);
        Lock lk(st->mu);
        st->survive_time = geti64(req.data, "surviveTime");
        return none();
    });
    d.set_handler(211, [st](Device &dev, const Request &req) {
        {
            // The scope ends before bin_stream, which takes st->mu itself.
            Lock lk(st->mu);
            if (st->restore_no_space) return error_reply(kNoSpace);
        }
        return bin_stream(dev, st, requested_keys(req), BinOp::Restore);
    });
    d.set_handler(212, [st](Device &dev, const Request &req) {
        return bin_stream(dev, st, requested_keys(req), BinOp::Delete);
    });
    d.set_handler(213, [st](Device &dev, const Request &) {
        std::vector<int> keys;
        {
            Lock lk(st->mu);
            // A snapshot of the keys: what enters the bin while the stream runs is neither counted
            // nor deleted.
            for (const auto &e : st->bin) keys.push_back(e.key);
        }
        return bin_stream(dev, st, std::move(keys), BinOp::Delete);
    });
}

}  // namespace admin

}  // namespace qvemu
