// Account data (200-203): bind code check, user information, authorisation codes, the P2P uuid.
#include "admin_family.h"

namespace qvemu::admin {

namespace {
constexpr int kWrongBindCode = 10021;
}

void install_account(Device &d, const State &st) {
    d.set_handler(200, [st](Device &, const Request &req) {
        json_object *a = request_args(req);
        Lock lk(st->mu);
        auto it = st->bind_codes.find(gets(a, "userId"));
        // An unknown user and a wrong code get the same error, so the client cannot tell them
        // apart.
        return it != st->bind_codes.end() && it->second == gets(a, "bindCode") ? none()
                                                                               : error_reply(kWrongBindCode);
    });
    d.set_handler(201, [st](Device &, const Request &req) {
        json_object *a = request_args(req);
        // All three members must be present before anything is stored; a repeated call for the
        // same user replaces the earlier entry.
        if (!has(a, "userId") || !has(a, "nickName") || !has(a, "userImageUrl"))
            return error_reply(kDataError);
        Lock lk(st->mu);
        st->user_info[gets(a, "userId")] = {gets(a, "nickName"), gets(a, "userImageUrl")};
        return none();
    });
    d.set_handler(202, [st](Device &, const Request &req) {
        const std::string user = gets(request_args(req), "userId");
        Lock lk(st->mu);
        // Checked first, so this case records no code for the user.
        if (st->auth_code_empty_data) return text_reply(json_object_new_array());
        // The number is one more than the users already holding a code: with none, user-1 gets
        // "AUTH-user-1-1", and user-2 after that gets "AUTH-user-2-2". A fixed code is used as it
        // stands and is recorded like a generated one.
        const std::string code = !st->auth_code_fixed.empty()
                                     ? st->auth_code_fixed
                                     : "AUTH-" + user + "-" + std::to_string(st->auth_codes.size() + 1);
        st->auth_codes[user] = code;
        return first(Obj{}.s("authCode", code));
    });
    d.set_handler(203, [st](Device &, const Request &) {
        Lock lk(st->mu);
        return first(Obj{}.s("p2pUuid", st->p2p_uuid));
    });
}

}  // namespace qvemu::admin
