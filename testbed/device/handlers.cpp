/*
 * Fills a device with its default command handlers and gives those handlers the helpers they
 * share. Reading a request is layered: request_args picks the key object, arg looks a member up in
 * it, and arg_str and arg_i64 convert what was found, so a request without a key object falls
 * through to the same defaults as a missing member. The rest builds error and hanging replies,
 * checks paths and loads files.
 */
#include "handlers.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "files_state.h"
#include "handlers_device_user.h"
#include "handlers_fileops.h"
#include "handlers_push.h"
#include "handlers_upload.h"

namespace qvemu {

void install_default_handlers(Device &device) {
    install_link_handlers(device);
    install_device_handlers(device);
    install_tag_handlers(device);
    install_file_type_handlers(device);
    install_device_user_handlers(device);
    install_listing_handlers(device);
    install_fileop_handlers(device);
    install_upload_handlers(device);
    install_push_handler(device);
    // Last: the hidden space locks 185 and the recycle bin takes over 167.
    install_admin_family(device);
}

json_object *request_args(const Request &req) {
    json_object *first = req.data && json_object_is_type(req.data, json_type_array)
                             ? json_object_array_get_idx(req.data, 0)
                             : req.data;
    return first && json_object_is_type(first, json_type_object) ? first : nullptr;
}

// The pointer is borrowed from req.data, so it must not be released or outlive the request. A
// member that is present but JSON null also comes back as nullptr and reads as absent.
json_object *arg(const Request &req, const char *name) {
    json_object *v = nullptr;
    json_object *first = request_args(req);
    if (first) json_object_object_get_ex(first, name, &v);
    return v;
}

std::string arg_str(const Request &req, const char *name) {
    json_object *v = arg(req, name);
    return v ? json_object_get_string(v) : "";
}

// The default covers absent members only: text that is no number converts to 0, not to `dflt`.
int64_t arg_i64(const Request &req, const char *name, int64_t dflt) {
    json_object *v = arg(req, name);
    return v ? json_object_get_int64(v) : dflt;
}

bool leaves_root(const std::string &path) {
    size_t start = 0;
    // Compares whole components, so "a/.." matches at start 2 while "..a" does not. With a
    // trailing slash the last round compares an empty component, then start passes the size and
    // the loop ends.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

Reply error_reply(int code) {
    Reply r;
    r.error = code;
    return r;
}

Reply hang_reply(Device &device, int command, const std::string &path) {
    std::printf("qv-device-emu: hangs %d %s\n", command, path.c_str());
    std::fflush(stdout);
    Reply hang;
    // `since` is set when the reply is built, so the reported wait counts from there. `device` is
    // held by reference and must outlive the writer.
    hang.raw_writer = [&device, command, path, since = std::chrono::steady_clock::now()](int fd) {
        for (;;) {
            pollfd p{fd, POLLRDHUP, 0};
            // A zero timeout makes this a mere look at the socket; the waiting happens in pause,
            // so that a stopping device ends the loop too, without the "left" line.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
            if (!device.pause(5)) return false;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
        std::printf("qv-device-emu: client left hung %d %s after %lld ms\n", command, path.c_str(),
                    static_cast<long long>(waited.count()));
        std::fflush(stdout);
        return false;
    };
    return hang;
}

std::string json_text(json_object *o) {
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
}

bool read_whole_file(const std::string &path, std::string *out) {
    // Opening at the end lets tellg give the size for one allocation. An empty file succeeds with
    // an empty string; a short read returns false with `out` already overwritten.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    out->assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    in.seekg(0);
    return static_cast<bool>(in.read(out->data(), static_cast<std::streamsize>(out->size())));
}

}  // namespace qvemu
