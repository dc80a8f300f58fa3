// Hidden space (176-185) and timers (327, 328, 336, 337).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "admin_family.h"

namespace qvemu::admin {

namespace {
// Written whole under a temporary name and renamed, so a reader never sees half of it (st->mu held).
void write_hidden_counts(const AdminState &st) {
    // Without a file name the counts stay in memory alone.
    if (st.hidden_counts_file.empty()) return;
    const std::string temp = st.hidden_counts_file + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename puts the file in
        // place.
        std::ofstream f(temp, std::ios::trunc);
        f << "logins " << st.hidden_logins << " logouts " << st.hidden_logouts << '\n';
    }
    std::rename(temp.c_str(), st.hidden_counts_file.c_str());
}

// The password as the device keeps it on its disk: written whole under a temporary name, readable by the
// owner alone, and renamed (st->mu held).
void save_hidden_password(const AdminState &st) {
    if (st.hide_pwd_file.empty()) return;
    const std::string temp = st.hide_pwd_file + ".part";
    // The mode is given at creation, so a new file has at no moment wider rights than the owner's.
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = st.hide_pwd + '\n';
    // A short write counts as a failure, since renaming a cut-off line would replace the kept
    // password with a wrong one.
    const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The close stands first in the condition so that it also runs after a failed write. Unless
    // both succeeded, the earlier password file stays in place.
    if (::close(fd) == 0 && whole) std::rename(temp.c_str(), st.hide_pwd_file.c_str());
}

// The listing's entries carry `bucket` as their bucket_id.
void relabel_buckets(Reply &r, int bucket) {
    // The reply must carry data, which the handler of 185 checks before calling. If the text does
    // not parse, the reply is left as it was.
    json_object *data = json_tokener_parse(r.data->c_str());
    json_object *list = get(data, "filelist");
    const size_t n = list && json_object_is_type(list, json_type_array) ? json_object_array_length(list) : 0;
    // Adding a key that is already there replaces its value, so the bucket_id written by
    // folder_listing gives way to this one.
    for (size_t i = 0; i < n; ++i)
        json_object_object_add(json_object_array_get_idx(list, i), "bucket_id", json_object_new_int(bucket));
    if (data) r = text_reply(data);
}
}  // namespace

// The handlers share one state and take its lock before they touch it. The usual course is 177 to
// switch the space on, 179 to set a password and 182 to unlock. After that 184 and 185 answer,
// until 183 locks again.
void install_hidden_space(Device &d, const State &st) {
    d.set_handler(176, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        if (foreign_token(*st, req)) return error_reply(kUserNotFound);
        return first(Obj{}.i("flag", st->hide_enabled ? 1 : 0));
    });
    d.set_handler(177, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        if (foreign_token(*st, req)) return error_reply(kUserNotFound);
        // Switching on twice is reported as an error and changes nothing.
        if (st->hide_enabled) return error_reply(kHideAlreadyOn);
        st->hide_enabled = true;
        return none();
    });
    d.set_handler(178, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        if (foreign_token(*st, req)) return error_reply(kUserNotFound);
        return first(Obj{}.i("flag", st->hide_pwd.empty() ? 0 : 1));
    });
    d.set_handler(179, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        if (foreign_token(*st, req)) return error_reply(kUserNotFound);
        // Sets a first password and refuses to replace one. A change goes through 181, which asks
        // for a code.
        if (!st->hide_pwd.empty()) return error_reply(kHidePwdAlreadySet);
        const std::string pwd = gets(request_args(req), "pwd");
        // The length is counted in bytes, both ends included: 6 and 32 pass, 5 and 33 are refused.
        if (pwd.size() < 6 || pwd.size() > 32) return error_reply(kDataError);
        st->hide_pwd = pwd;
        // Call this after the assignment and with the lock held, since it writes what the state
        // holds now.
        save_hidden_password(*st);
        return none();
    });
    d.set_handler(180, [st](Device &, const Request &) {
        Lock lk(st->mu);
        ++st->sms_sent;
        // Adding 100000 to a remainder below 900000 gives a six-digit code. The first request
        // yields 107919 and the second 115838, so a test can foretell them.
        st->sms_code = std::to_string(100000 + (st->sms_sent * 7919) % 900000);
        // The temporary stream is closed at the end of the statement, so the code is in the file
        // before the reply is returned. Truncating leaves just the latest code there.
        if (!st->sms_file.empty()) std::ofstream(st->sms_file, std::ios::trunc) << st->sms_code << '\n';
        return none();
    });
    d.set_handler(181, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        if (foreign_token(*st, req)) return error_reply(kUserNotFound);
        const std::string code = gets(request_args(req), "verify_code");
        // The check for an empty code matters: before 180 has run, or after a code was used, an
        // empty verify_code would otherwise compare equal.
        if (st->sms_code.empty() || code != st->sms_code) return error_reply(kWrongSmsCode);
        const std::string pwd = gets(request_args(req), "pwd");
        // A refusal here comes before the code is cleared, so the client can try again with the
        // same code and another password.
        if (pwd.size() < 6 || pwd.size() > 32) return error_reply(kDataError);
        st->hide_pwd = pwd;
        save_hidden_password(*st);
        st->sms_code.clear();  // one use
        return none();
    });
    d.set_handler(182, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        if (foreign_token(*st, req)) return error_reply(kUserNotFound);
        // With no password set, the login is refused even if the request's password is empty too.
        if (st->hide_pwd.empty() || gets(request_args(req), "pwd") != st->hide_pwd)
            return error_reply(kWrongPassword);
        st->hide_unlocked = true;
        // A login while already unlocked counts again, as the earlier state is not looked at.
        ++st->hidden_logins;
        write_hidden_counts(*st);
        return none();
    });
    d.set_handler(183, [st](Device &, const Request &) {
        Lock lk(st->mu);
        // A logout counts just when it ends an unlocked state, so a second 183 in a row is an
        // error and leaves the counts alone.
        if (!st->hide_unlocked) return error_reply(kNotUnlocked);
        st->hide_unlocked = false;
        ++st->hidden_logouts;
        write_hidden_counts(*st);
        return none();
    });
    d.set_handler(184, [st](Device &, const Request &) {
        Lock lk(st->mu);
        if (!st->hide_unlocked) return error_reply(kNotUnlocked);  // sent without "data"
        return first(Obj{}.s("nick_name", st->hide_nick_name).i("bucket_id", st->hide_bucket_id));
    });
    d.set_handler(185, [st](Device &dev, const Request &req) {
        // The label is copied out under the lock, and the listing then runs without it, so reading
        // a large folder does not hold up the other handlers.
        std::optional<int> listed;
        {
            Lock lk(st->mu);
            if (!st->hide_unlocked) return error_reply(kNotUnlocked);
            // Counted before the listing is made, so a page that ends in a not-found reply is
            // included.
            ++st->hidden_pages;
            listed = st->hide_listed_bucket;
        }
        Reply r = folder_listing(dev, req);
        // An error reply from folder_listing has no data to relabel.
        if (listed && r.data) relabel_buckets(r, *listed);
        return r;
    });
}

void install_timers(Device &d, const State &st) {
    d.set_handler(336, [st](Device &, const Request &) {
        Lock lk(st->mu);
        return first(Obj{}.i("flag", st->timer_flag));
    });
    d.set_handler(337, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        st->timer_flag = geti(request_args(req), "flag");
        return none();
    });
    d.set_handler(327, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        const auto t = st->timers[geti(request_args(req), "switch_type")];
        return first(Obj{}.i("time_seconds", t.first).i("once", t.second));
    });
    d.set_handler(328, [st](Device &, const Request &req) {
        Lock lk(st->mu);
        json_object *a = request_args(req);
        // Replaces the pair for this switch_type as a whole, which 327 then reads back under the
        // same number.
        st->timers[geti(a, "switch_type")] = {geti(a, "time_seconds"), geti(a, "once")};
        return none();
    });
}

}  // namespace qvemu::admin

namespace qvemu {

// Returns true when there is nothing to load, and false when a kept password could not be read.
// The state is left unchanged on failure. No lock is taken here.
bool load_hidden_password(AdminState &st) {
    if (st.hide_pwd_file.empty()) return true;
    std::error_code ec;
    // A file that is simply absent leaves ec clear, which counts as success. A failed lookup, such
    // as a denied folder, sets ec and is reported as false.
    if (!std::filesystem::exists(st.hide_pwd_file, ec)) return !ec;  // none kept yet
    std::ifstream f(st.hide_pwd_file);
    if (!f) return false;
    std::string pwd;
    // Takes the first line without the newline that save_hidden_password adds. An empty file gives
    // an empty password, which the handlers treat as none set.
    std::getline(f, pwd);
    if (f.bad()) return false;
    st.hide_pwd = pwd;
    return true;
}

}  // namespace qvemu
