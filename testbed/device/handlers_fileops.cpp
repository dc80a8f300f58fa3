// File operations over the served folder: mkdir (102), rename (103), exists (104), delete (109), copy and
// move with streamed progress (159, 160) and delete with progress (167).
#include "handlers_fileops.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "handlers.h"

namespace qvemu {

namespace fs = std::filesystem;

namespace {

constexpr int kNotFound = 10202;
constexpr int kExists = 10204;

// A device path under the served folder, or empty when it leaves it.
// The local path of a device path in the bucket named by the request's `bucket_key` (the root when the
// request names none or the bucket has no folder of its own).
std::string local(const Device &d, const std::string &p, const Request &req, const char *bucket_key) {
    if (p.empty() || p.find("..") != std::string::npos) return {};
    json_object *b = arg(req, bucket_key);
    const std::string root = b ? d.bucket_root(json_object_get_int(b)) : d.root();
    return root + (p.front() == '/' ? p : "/" + p);
}

std::string progress(int status, int64_t cur, int64_t total) {
    return "[{\"status\":" + std::to_string(status) + ",\"curCount\":" + std::to_string(cur) +
           ",\"totalCount\":" + std::to_string(total) + "}]";
}

// The entries a copy or move carries: the path itself plus everything under a folder.
int64_t count_entries(const fs::path &p) {
    std::error_code ec;
    int64_t n = 1;
    if (fs::is_directory(p, ec))
        for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            ++n;
    return n;
}

// Waits as the faults ask before an exists answer for `path`: false when the device stops meanwhile.
bool hold_exists(Device &d, const std::string &path) {
    for (;;) {
        const Faults f = d.faults();
        const auto it = f.exists_delay_ms.find(path);
        if (it == f.exists_delay_ms.end()) return true;
        if (it->second >= 0) return it->second == 0 || d.pause(it->second);
        if (!d.pause(5)) return false;
    }
}

}  // namespace

void install_fileop_handlers(Device &device, FileOpOptions options) {
    device.set_handler(102, [](Device &d, const Request &req) {
        const std::string p = local(d, arg_str(req, "path"), req, "srcBucketId");
        if (p.empty()) return error_reply(kNotFound);
        std::error_code ec;
        if (fs::exists(p, ec)) return error_reply(kExists);
        if (!fs::create_directory(p, ec)) return error_reply(kNotFound);
        return Reply{};
    });
    device.set_handler(103, [](Device &d, const Request &req) {
        const std::string from = local(d, arg_str(req, "srcPath"), req, "srcBucketId");
        const std::string to = local(d, arg_str(req, "desPath"), req, "desBucketId");
        std::error_code ec;
        if (from.empty() || to.empty() || !fs::exists(from, ec)) return error_reply(kNotFound);
        if (fs::exists(to, ec)) return error_reply(kExists);
        fs::rename(from, to, ec);
        return ec ? error_reply(kNotFound) : Reply{};
    });
    device.set_handler(104, [](Device &d, const Request &req) {
        json_object *given = arg(req, "path");
        if (!given || !json_object_is_type(given, json_type_string) ||
            json_object_get_string_len(given) == 0 || json_object_get_string(given)[0] != '/')
            d.strict_violation("104 without an absolute \"path\" string", req);
        const std::string asked = arg_str(req, "path");
        if (!hold_exists(d, asked)) {
            Reply gone;
            gone.raw_writer = [](int) { return false; };  // the device stops: no answer
            return gone;
        }
        const std::string p = local(d, asked, req, "srcBucketId");
        std::error_code ec;
        if (p.empty() || !fs::exists(p, ec)) return error_reply(kNotFound);
        Reply r;
        r.data = "[{\"status\":1}]";
        return r;
    });
    device.set_handler(109, [](Device &d, const Request &req) {
        const std::string p = local(d, arg_str(req, "path"), req, "srcBucketId");
        std::error_code ec;
        if (p.empty() || !fs::exists(p, ec)) return error_reply(kNotFound);
        fs::remove_all(p, ec);
        return ec ? error_reply(kNotFound) : Reply{};
    });

    // Copy and move: the work is done over the real folder, one step per entry, with a progress chunk
    // each (status 0 first, 1 with the counts, 2 at the end).
    for (int cmd : {159, 160}) {
        device.set_handler(cmd, [cmd, options](Device &d, const Request &req) {
            const std::string from = local(d, arg_str(req, "path"), req, "srcBucketId");
            const std::string to_dir = local(d, arg_str(req, "desPath"), req, "desBucketId");
            std::error_code ec;
            if (from.empty() || to_dir.empty() || !fs::exists(from, ec)) return error_reply(kNotFound);
            const fs::path target = fs::path(to_dir) / fs::path(from).filename();
            if (fs::exists(target, ec)) {
                const Faults f = d.faults();
                // Never onto itself: replacing would remove the source.
                if (!f.replace_existing_target || fs::equivalent(from, target, ec))
                    return error_reply(f.existing_target_error);
                fs::remove_all(target, ec);
                if (ec) return error_reply(f.existing_target_error);
            }
            const int64_t total = count_entries(from);
            if (cmd == 159)
                fs::copy(from, target, fs::copy_options::recursive, ec);
            else
                fs::rename(from, target, ec);
            if (ec) return error_reply(kNotFound);
            Reply r;
            if (!options.stream_copy) {
                r.data = "{\"status\":" + std::to_string(options.end_status) + "}";
                return r;
            }
            r.chunks.push_back(progress(0, 0, total));
            for (int64_t i = 1; i <= total; ++i) r.chunks.push_back(progress(1, i, total));
            r.chunks.push_back(progress(options.end_status, total, total));
            r.chunk_interval_ms = options.chunk_interval_ms;
            return r;
        });
    }

    // Delete with progress: one chunk per path removed; the faults may end it with an error after k.
    device.set_handler(167, [options](Device &d, const Request &req) {
        json_object *list = nullptr;
        if (req.data) json_object_object_get_ex(req.data, "FileListInfo", &list);
        if (!list || !json_object_is_type(list, json_type_array) || json_object_array_length(list) == 0)
            d.strict_violation("167 without a non-empty \"FileListInfo\" array", req);
        const size_t n =
            list && json_object_is_type(list, json_type_array) ? json_object_array_length(list) : 0;
        const Faults f = d.faults();
        Reply r;
        r.chunks.push_back(progress(0, 0, static_cast<int64_t>(n)));
        for (size_t i = 0; i < n; ++i) {
            if (f.delete_error_after >= 0 && i >= static_cast<size_t>(f.delete_error_after)) {
                r.chunks.push_back(progress(3, static_cast<int64_t>(i), static_cast<int64_t>(n)));
                r.last_chunk_error = f.delete_error;
                r.chunk_interval_ms = options.chunk_interval_ms;
                return r;
            }
            json_object *fp = nullptr, *bucket = nullptr;
            json_object *item = json_object_array_get_idx(list, i);
            if (!item || !json_object_object_get_ex(item, "filePath", &fp) ||
                !json_object_is_type(fp, json_type_string) || json_object_get_string_len(fp) == 0)
                d.strict_violation("167 entry " + std::to_string(i) + " without a \"filePath\" string", req);
            if (item) json_object_object_get_ex(item, "srcBucketId", &bucket);
            std::string p = fp && json_object_is_type(fp, json_type_string) ? json_object_get_string(fp) : "";
            if (p.empty() || p.find("..") != std::string::npos) {
                p.clear();
            } else {
                p = (bucket ? d.bucket_root(json_object_get_int(bucket)) : d.root()) +
                    (p.front() == '/' ? p : "/" + p);
            }
            std::error_code ec;
            if (!p.empty()) fs::remove_all(p, ec);
            r.chunks.push_back(progress(1, static_cast<int64_t>(i + 1), static_cast<int64_t>(n)));
        }
        r.chunks.push_back(progress(2, static_cast<int64_t>(n), static_cast<int64_t>(n)));
        r.chunk_interval_ms = options.chunk_interval_ms;
        return r;
    });
}

}  // namespace qvemu
