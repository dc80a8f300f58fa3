// Share links (187-189) and the account side of a share (204-206).
#include <dirent.h>
#include <sys/stat.h>

#include <ctime>

#include "admin_family.h"

namespace qvemu::admin {

namespace {

// Works the status out at each call instead of storing it. An expect of 0 means no expiry;
// otherwise it is in seconds from creation. Created at 1000 with expect 60, a share is 1 up to and
// including 1060 and 2 from 1061.
int share_status(const ShareLink &s) {
    return (s.expect != 0 && std::time(nullptr) > s.create_time + s.expect) ? 2 : 1;
}

// The pointer leads into st.shares, so it is good only while the caller holds st.mu and adds or
// erases no share. Null means no share has this id.
ShareLink *find_share(AdminState &st, int64_t id) {
    for (auto &s : st.shares)
        if (s.id == id) return &s;
    return nullptr;
}

// A file under the served folder: size, modification time, folder flag; false when it does not exist.
bool stat_under(const Device &dev, const std::string &path, int64_t &size, int64_t &mtime, bool &dir) {
    // On failure the three outputs are left untouched, so callers set them to zero first.
    struct stat sb {};
    if (::stat((dev.root() + "/" + path).c_str(), &sb) != 0) return false;
    size = S_ISDIR(sb.st_mode) ? 0 : static_cast<int64_t>(sb.st_size);
    mtime = static_cast<int64_t>(sb.st_mtime);
    dir = S_ISDIR(sb.st_mode);
    return true;
}

// The result of stat_under is ignored on purpose of the defaults above: a path that does not exist
// still gets an entry, as a file with size and time 0.
Obj share_file_entry(const Device &dev, const std::string &path) {
    int64_t size = 0, mtime = 0;
    bool dir = false;
    stat_under(dev, path, size, mtime, dir);
    return Obj{}
        .s("displayName", base_name(path))
        .s("realName", path)
        .i("size", size)
        .i("modifyTime", mtime)
        .i("isDir", dir ? 1 : 0);
}

}  // namespace

void install_shares(Device &d, const State &st) {
    d.set_handler(187, [st](Device &dev, const Request &req) {
        json_object *a = request_args(req);
        json_object *files = get(a, "fileList");
        // Checked before the id is taken, so a refused request uses none up.
        if (files == nullptr || !json_object_is_type(files, json_type_array)) return error_reply(kDataError);
        Lock lk(st->mu);
        ShareLink s;
        // Taken from a counter and not from the list's size, so deleting a share does not make its
        // id, or the link built from it, come up again.
        s.id = st->next_share_id++;
        for (size_t i = 0; i < json_object_array_length(files); ++i) {
            json_object *f = json_object_array_get_idx(files, i);
            s.items.emplace_back(geti(f, "bucketId"), gets(f, "path"));
        }
        // Named after the first item: three items starting with b.txt give "b.txt and 2 more". An
        // empty list is accepted and named "share".
        s.name = s.items.empty() ? "share" : base_name(s.items.front().second);
        if (s.items.size() > 1) s.name += " and " + std::to_string(s.items.size() - 1) + " more";
        s.url = "http://" + (st->link_host.empty() ? dev.address() : st->link_host) + "/s/" +
                std::to_string(s.id);
        // Derived from the id, so it is repeatable: share 5 gets "pw1005". An empty password is
        // what marks a share without one in the replies.
        if (geti(a, "hasPw") != 0) s.password = "pw" + std::to_string(1000 + s.id);
        s.create_time = static_cast<int64_t>(std::time(nullptr));
        s.expect = geti(a, "expect");
        // Stored as a copy, since s is still read below to build the answer.
        st->shares.push_back(s);
        Obj o;
        o.s("name", s.name)
            .s("url", s.url)
            .i("createTime", s.create_time)
            .i("hasPw", s.password.empty() ? 0 : 1);
        if (!s.password.empty()) o.s("password", s.password);
        o.i("expect", s.expect);
        return first(o);
    });
    d.set_handler(188, [st](Device &, const Request &req) {
        json_object *a = request_args(req);
        const int offset = geti(a, "offset");
        const int len = geti(a, "len");  // 0: all
        Lock lk(st->mu);
        json_object *list = json_object_new_array();
        int count = 0;
        // A negative offset starts at the first share; one past the end gives an empty list.
        for (size_t i = static_cast<size_t>(offset < 0 ? 0 : offset); i < st->shares.size(); ++i) {
            // A len of 0 or less never stops the loop. Of five shares, offset 1 and len 2 return
            // the second and third, with count 2 and total 5.
            if (len > 0 && count == len) break;
            const ShareLink &s = st->shares[i];
            Obj o;
            o.i("shareId", s.id)
                .i("fileCount", static_cast<int64_t>(s.items.size()))
                .s("name", s.name)
                .s("url", s.url)
                .i("createTime", s.create_time)
                .i("hasPw", s.password.empty() ? 0 : 1);
            if (!s.password.empty()) o.s("password", s.password);
            o.i("expect", s.expect).i("status", share_status(s));
            json_object_array_add(list, o.o);
            ++count;
        }
        return first(Obj{}
                         .i("count", count)
                         .i("total", static_cast<int64_t>(st->shares.size()))
                         .put("shareList", list));
    });
    d.set_handler(189, [st](Device &, const Request &req) {
        const int64_t id = geti(request_args(req), "shareId");
        Lock lk(st->mu);
        // erase_if removes nothing for an unknown id, so an unchanged size is how the error is
        // told from a deletion.
        const auto before = st->shares.size();
        std::erase_if(st->shares, [id](const ShareLink &s) { return s.id == id; });
        return st->shares.size() == before ? error_reply(kDataError) : none();
    });
    d.set_handler(204, [st](Device &dev, const Request &req) {
        json_object *a = request_args(req);
        const std::string dir = gets(a, "fileDir");
        Lock lk(st->mu);
        ShareLink *s = find_share(*st, geti(a, "shareId"));
        if (s == nullptr) return error_reply(kDataError);
        json_object *list = json_object_new_array();
        // The top level is the share's own item list, which need not be one folder on disk; any
        // other fileDir is read from the disk.
        if (dir.empty() || dir == "/") {
            for (const auto &item : s->items)
                json_object_array_add(list, share_file_entry(dev, item.second).o);
        } else if (DIR *dp = ::opendir((dev.root() + "/" + dir).c_str())) {
            while (dirent *e = ::readdir(dp)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                json_object_array_add(list, share_file_entry(dev, dir + "/" + name).o);
            }
            ::closedir(dp);
        }
        // No paging: count and total are both the length of the list. A folder that cannot be
        // opened gives 0, not an error.
        const int n = static_cast<int>(json_object_array_length(list));
        return first(Obj{}
                         .i("count", n)
                         .i("total", n)
                         .s("displayDir", dir.empty() ? "/" : dir)
                         .put("shareFileList", list));
    });
    // Both commands give the same answer; 205 also records the uploadUrl, once the share is known
    // to exist.
    for (int cmd : {205, 206}) {
        d.set_handler(cmd, [st, cmd](Device &dev, const Request &req) {
            json_object *a = request_args(req);
            const std::string path = gets(a, "path");
            Lock lk(st->mu);
            if (find_share(*st, geti(a, "shareId")) == nullptr) return error_reply(kDataError);
            if (cmd == 205) st->upload_urls.push_back(gets(a, "uploadUrl"));
            int64_t size = 0, mtime = 0;
            bool dir = false;
            stat_under(dev, path, size, mtime, dir);
            const int64_t start = geti64(a, "start"), end = geti64(a, "end");
            // The range is cut to the file: size 100, start 80 and end 150 give 20 bytes. A start
            // at or past the end, or a missing file, gives 0.
            const int64_t last = end > size ? size : end;
            const int64_t data_size = last > start ? last - start : 0;
            return first(Obj{}
                             .s("displayName", base_name(path))
                             .i("size", size)
                             .i("modifyTime", mtime)
                             .i("dataSize", data_size));
        });
    }
}

}  // namespace qvemu::admin
