// qv-device-emu --root DIR --addr A [--port P] [identity and discovery options]: serves one emulated device
// until SIGINT or SIGTERM.
//   --device-id ID, --bind-code BC   the identity the device-user commands report
//   --auth-code CODE                 a code the device login accepts (repeatable)
//   --log TYPE=FILE                  what the log download (168) of that type sends
//   --discovery GATEWAY --lan-ip IP  answer LAN discovery: searches on GATEWAY:27212 (the broadcast address
//                                    the client searches on), the device's own answers from IP:27212
//   --name NAME, --p2p-uid UID       what discovery reports besides (the UID also the account's P2P id, 203)
//   --hidden-password-file FILE      where the device keeps the hidden space's password on its disk: read
//                                    at the start, rewritten at each set and reset (kept between starts)
//   --user NAME=ID                   a user of the user list (150), in order (repeatable; replaces the
//                                    default "admin"); the one named "public" is the public space
//   --stream-hold-after N            streamed replies (copy, move, delete progress) send N chunks, then
//                                    wait until the client leaves ("qv-device-emu: client left 159" then)
//   --user-space-form F              the user-space reply (148) as array (default), object, texts,
//                                    exponent-texts or doubles
//   --existing-target refuse[=CODE]|replace
//                                    copy and move onto a name the target already holds: refused (with
//                                    10204, or CODE), or the entry there replaced
//   --hidden-listed-bucket N         the hidden-space listing gives its entries bucket N, not the space's
//   --download-hold-after N          downloads (106) send N body bytes, then wait until SIGUSR1 lets every
//                                    download go on ("qv-device-emu: downloads released" then)
//   --cut-path PATH                  a file the device cannot serve: every download of the device path PATH
//                                    is cut half-way, every upload to it ends half-way (repeatable)
//   --hang-path PATH                 a file under which the device hangs: every download of the device path
//                                    PATH and every upload to it (its body dropped) gets no answer until the
//                                    client leaves (repeatable)
//   --web-port P                     the web server (signed media paths, thumbnails, share-link pages)
//   --web-fd FD                      a second door of the web server: a socket already listening (made
//                                    elsewhere, e.g. in another network namespace) that it inherited
//   --link-host HOST[:PORT]          the host share links name (default: the LAN address, else --addr)
//   --database-sign SIGN             every reverse-push round (174) opens with SIGN as the sign of both
//                                    databases, so that the client's command cache answers its listings;
//                                    files put on the served disk another way leave it unchanged
// SIGUSR2 makes the device silent on its command port, as a device whose service restarted and hangs: the
// connections it had end, new ones are accepted and their requests read, none answered ("qv-device-emu:
// silent" then); the next one makes it answer again ("qv-device-emu: answering"). Discovery answers all
// along.
// On the stop it prints the commands received ("commands: 2=1 12=1 ..."), the streamed replies the client
// left before their Timeout ("left: 159=1") or gave up on after it ("timed out: ..."), the commands received
// after the first leave ("after left: 104=1"), where each download started ("downloads: /a.bin@0
// /a.bin@2097152") and each upload ("uploads: /in/b.bin@0 /in/b.bin@1048576"), then every strict-check
// violation.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "device.h"
#include "discovery.h"
#include "handlers_admin.h"
#include "handlers_device_user.h"
#include "handlers_download.h"
#include "handlers_push.h"
#include "handlers_upload.h"
#include "web_server.h"

namespace {
int usage() {
    std::fprintf(
        stderr,
        "usage: qv-device-emu --root DIR --addr A [--port P] [--device-id ID] [--bind-code BC] "
        "[--auth-code CODE]... [--log TYPE=FILE]... [--discovery GATEWAY --lan-ip IP] [--name NAME] "
        "[--p2p-uid UID] [--user NAME=ID]... [--web-port P] [--sms-file FILE] [--stream-hold-after N]\n"
        "       [--user-space-form array|object|texts|exponent-texts|doubles]\n"
        "       [--bucket-folder BUCKET=SUBFOLDER|/FOLDER]... [--hidden-counts-file FILE] "
        "[--hidden-password-file FILE] "
        "[--restore-no-space 0|1] "
        "[--hidden-enabled 0|1] [--hidden-listed-bucket N]\n"
        "       [--existing-target refuse[=CODE]|replace] [--download-hold-after N] [--database-sign SIGN]\n"
        "       [--cut-path PATH]... [--hang-path PATH]...\n"
        "       [--web-faults 503-once,no-length,slow=MS,basic=USER:PASSWORD] [--web-fd FD] "
        "[--link-host HOST[:PORT]]\n");
    return 2;
}
}  // namespace

int main(int argc, char **argv) {
    std::string root, addr, deviceId, bindCode, gateway, lanIp, name = "Quillet", p2pUid = "P2P-UID";
    std::vector<std::string> authCodes;
    std::vector<std::pair<int, std::string>> logs;
    std::string smsFile, hiddenCountsFile, hiddenPasswordFile, databaseSign;
    bool p2pUidGiven = false;
    bool restoreNoSpace = false, hiddenEnabled = false;
    std::vector<std::pair<int32_t, std::string>> bucketFolders;
    std::vector<qvemu::DeviceUser> users;
    long port = QV_DEVICE_PORT;
    long webPort = -1;
    long webFd = -1;
    std::string linkHost;
    long streamHold = -1;
    long downloadHold = -1;
    auto userSpaceForm = qvemu::Faults::UserSpaceForm::Array;
    std::set<std::string> cutPaths;
    std::set<std::string> hangPaths;
    std::optional<int> hiddenListedBucket;
    std::optional<std::pair<bool, int>> existingTarget;  // replace, refusal code
    qvemu::WebFaults webFaults;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--root") {
            root = v;
        } else if (a == "--addr") {
            addr = v;
        } else if (a == "--port") {
            char *end = nullptr;
            port = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
        } else if (a == "--web-port") {
            char *end = nullptr;
            webPort = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || webPort < 0 || webPort > 65535) return usage();
        } else if (a == "--web-fd") {
            char *end = nullptr;
            webFd = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || webFd < 3) return usage();
        } else if (a == "--link-host") {
            if (v.empty() || v.find_first_of("/ ") != std::string::npos) return usage();
            linkHost = v;
        } else if (a == "--stream-hold-after") {
            char *end = nullptr;
            streamHold = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || streamHold < 0) return usage();
        } else if (a == "--download-hold-after") {
            char *end = nullptr;
            downloadHold = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || downloadHold < 0) return usage();
        } else if (a == "--cut-path") {
            if (v.empty() || v.front() != '/') return usage();
            cutPaths.insert(v);
        } else if (a == "--hang-path") {
            if (v.empty() || v.front() != '/') return usage();
            hangPaths.insert(v);
        } else if (a == "--user-space-form") {
            using Form = qvemu::Faults::UserSpaceForm;
            const std::map<std::string, Form> forms = {{"array", Form::Array},
                                                       {"object", Form::Object},
                                                       {"texts", Form::Texts},
                                                       {"exponent-texts", Form::ExponentTexts},
                                                       {"doubles", Form::Doubles}};
            const auto it = forms.find(v);
            if (it == forms.end()) return usage();
            userSpaceForm = it->second;
        } else if (a == "--hidden-listed-bucket") {
            char *end = nullptr;
            const long b = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || b < 0 || b > 0x7fffffff) return usage();
            hiddenListedBucket = static_cast<int>(b);
        } else if (a == "--existing-target") {
            if (v == "replace") {
                existingTarget = {true, 10204};
            } else if (v == "refuse") {
                existingTarget = {false, 10204};
            } else if (v.rfind("refuse=", 0) == 0) {
                char *end = nullptr;
                const long code = std::strtol(v.c_str() + 7, &end, 10);
                if (v.size() == 7 || *end != '\0' || code <= 0 || code > 0x7fffffff) return usage();
                existingTarget = {false, static_cast<int>(code)};
            } else {
                return usage();
            }
        } else if (a == "--web-faults") {
            size_t at = 0;
            while (at <= v.size()) {
                const size_t comma = v.find(',', at);
                const std::string f =
                    v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (f == "503-once") {
                    webFaults.status503_once = true;
                } else if (f == "no-length") {
                    webFaults.no_length = true;
                } else if (f.rfind("slow=", 0) == 0) {
                    webFaults.first_byte_delay_ms = std::atoi(f.c_str() + 5);
                } else if (f.rfind("basic=", 0) == 0 && f.find(':') != std::string::npos) {
                    webFaults.basic_auth = f.substr(6);
                } else {
                    return usage();
                }
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else if (a == "--device-id") {
            deviceId = v;
        } else if (a == "--bind-code") {
            bindCode = v;
        } else if (a == "--auth-code") {
            authCodes.push_back(v);
        } else if (a == "--log") {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return usage();
            std::ifstream f(v.substr(eq + 1), std::ios::binary);
            if (!f) {
                std::fprintf(stderr, "qv-device-emu: cannot read %s\n", v.substr(eq + 1).c_str());
                return 1;
            }
            logs.emplace_back(std::atoi(v.substr(0, eq).c_str()),
                              std::string(std::istreambuf_iterator<char>(f), {}));
        } else if (a == "--database-sign") {
            if (v.empty()) return usage();
            databaseSign = v;
        } else if (a == "--sms-file") {
            smsFile = v;
        } else if (a == "--hidden-enabled") {
            hiddenEnabled = v == "1";
        } else if (a == "--restore-no-space") {
            restoreNoSpace = v == "1";
        } else if (a == "--hidden-counts-file") {
            hiddenCountsFile = v;
        } else if (a == "--hidden-password-file") {
            if (v.empty()) return usage();
            hiddenPasswordFile = v;
        } else if (a == "--bucket-folder") {
            const size_t eq = v.find('=');
            const std::string sub = eq == std::string::npos ? std::string() : v.substr(eq + 1);
            // A name inside the root, or an absolute folder of its own.
            const bool absolute = !sub.empty() && sub.front() == '/';
            if (sub.empty() ||
                (!absolute && (sub.find('/') != std::string::npos || sub == "." || sub == "..")))
                return usage();
            bucketFolders.emplace_back(std::atoi(v.substr(0, eq).c_str()), sub);
        } else if (a == "--discovery") {
            gateway = v;
        } else if (a == "--lan-ip") {
            lanIp = v;
        } else if (a == "--name") {
            name = v;
        } else if (a == "--p2p-uid") {
            p2pUid = v;
            p2pUidGiven = true;
        } else if (a == "--user") {
            const size_t eq = v.rfind('=');
            if (eq == std::string::npos || eq == 0) return usage();
            char *end = nullptr;
            const long id = std::strtol(v.c_str() + eq + 1, &end, 10);
            if (eq + 1 == v.size() || *end != '\0' || id < 0 || id > 0x7fffffff) return usage();
            const std::string nick = v.substr(0, eq);
            users.push_back({nick, static_cast<int>(id), nick == "public"});
        } else {
            return usage();
        }
    }
    if (root.empty() || addr.empty() || gateway.empty() != lanIp.empty() || (webFd >= 0 && webPort < 0))
        return usage();

    // Block the stop signals before any thread starts, then wait for one here.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    qvemu::Device device(root, addr, static_cast<uint16_t>(port));
    if (!users.empty()) device.set_users(users);
    if (streamHold >= 0 || existingTarget) {
        qvemu::Faults f;
        f.stream_hold_after = streamHold;
        if (existingTarget) std::tie(f.replace_existing_target, f.existing_target_error) = *existingTarget;
        device.set_faults(f);
    }
    if (streamHold >= 0) {
        device.set_stream_left_listener([](int cmd) {
            std::printf("qv-device-emu: client left %d\n", cmd);
            std::fflush(stdout);
        });
    }
    if (userSpaceForm != qvemu::Faults::UserSpaceForm::Array || !cutPaths.empty() || !hangPaths.empty()) {
        qvemu::Faults f = device.faults();
        f.user_space_form = userSpaceForm;
        f.cut_paths = cutPaths;
        f.hang_paths = hangPaths;
        device.set_faults(f);
    }
    if (!databaseSign.empty()) qvemu::install_push_handler(device)->set_database_sign(databaseSign);
    // Downloads (106) straight from the folder, without pacing or faults.
    auto downloads = std::make_shared<qvemu::DownloadScript>();
    downloads->hold_after = downloadHold;
    qvemu::install_download_handler(device, downloads);
    std::shared_ptr<qvemu::DeviceUserModel> userModel;
    if (!deviceId.empty() || !bindCode.empty() || !authCodes.empty()) {
        auto users = qvemu::install_device_user_handlers(device);
        userModel = users;
        users->update([&](qvemu::DeviceUserState &s) {
            if (!deviceId.empty()) s.device_id = deviceId;
            if (!bindCode.empty()) s.bind_code = bindCode;
            s.auth_codes.insert(authCodes.begin(), authCodes.end());
        });
    }
    for (const auto &[bucket, sub] : bucketFolders) {
        device.set_bucket_folder(bucket, sub);
        std::error_code ec;
        std::filesystem::create_directories(device.bucket_root(bucket), ec);
    }
    std::shared_ptr<qvemu::AdminState> admin;
    if (!logs.empty() || !smsFile.empty() || !hiddenCountsFile.empty() || !hiddenPasswordFile.empty() ||
        !bucketFolders.empty() || restoreNoSpace || hiddenEnabled || hiddenListedBucket ||
        !linkHost.empty()) {
        admin = qvemu::install_admin_handlers(device);
        std::lock_guard lock(admin->mu);
        for (auto &[type, text] : logs) admin->logs[type] = text;
        admin->sms_file = smsFile;
        admin->hidden_counts_file = hiddenCountsFile;
        admin->hide_pwd_file = hiddenPasswordFile;
        if (!qvemu::load_hidden_password(*admin)) {
            std::fprintf(stderr, "qv-device-emu: cannot read %s\n", hiddenPasswordFile.c_str());
            return 1;
        }
        if (p2pUidGiven) admin->p2p_uuid = p2pUid;  // one P2P id, whoever asks
        admin->restore_no_space = restoreNoSpace;
        admin->hide_enabled = hiddenEnabled;  // the hidden space switched on already
        // Listening on every address, the device names itself in share links by its LAN address.
        if (addr == "0.0.0.0" && !lanIp.empty()) admin->link_host = lanIp;
        if (!linkHost.empty()) admin->link_host = linkHost;
        admin->hide_listed_bucket = hiddenListedBucket;
    }
    if (!device.start()) {
        std::fprintf(stderr, "qv-device-emu: %s:%ld: %s\n", addr.c_str(), port, device.last_error().c_str());
        return 1;
    }
    std::unique_ptr<emu::DiscoveryLan> lan;
    if (!gateway.empty()) {
        lan = std::make_unique<emu::DiscoveryLan>(gateway);
        emu::DiscoveryDevice d;
        d.ip = lanIp;
        d.name = name;
        d.device_id = deviceId;
        d.p2p_uuid = p2pUid;
        d.port = device.port();
        lan->add(d);
        if (!lan->start()) {
            std::fprintf(stderr, "qv-device-emu: discovery cannot bind %s or %s\n", gateway.c_str(),
                         lanIp.c_str());
            return 1;
        }
    }
    // The web server the players stream from: only tokens of a device login, when logins are emulated.
    std::unique_ptr<qvemu::WebServer> web, door;
    if (webPort >= 0) {
        std::function<bool(int64_t)> live;
        if (userModel)
            live = [userModel](int64_t token) { return userModel->get().sessions.count(token) > 0; };
        auto make = [&] {
            auto w = std::make_unique<qvemu::WebServer>(root, addr, static_cast<uint16_t>(webPort), live);
            w->set_faults(webFaults);
            if (!bucketFolders.empty()) {
                w->set_bucket_root([&device](int32_t bucket) { return device.bucket_root(bucket); });
                // With the buckets apart, the hidden one is served only while it is unlocked.
                w->set_bucket_open([admin](int32_t bucket) {
                    std::lock_guard lock(admin->mu);
                    return bucket != admin->hide_bucket_id || admin->hide_unlocked;
                });
            }
            // The pages of the share links the device made, each entry read from its bucket's folder.
            if (admin) {
                w->set_shares([admin, &device](int64_t id) -> std::optional<qvemu::SharedLink> {
                    std::lock_guard lock(admin->mu);
                    for (const qvemu::ShareLink &s : admin->shares) {
                        if (s.id != id) continue;
                        qvemu::SharedLink out;
                        out.password = s.password;
                        out.expired = s.expect != 0 && std::time(nullptr) > s.create_time + s.expect;
                        for (const auto &[bucket, path] : s.items)
                            out.files.push_back(device.bucket_root(bucket) + "/" + path);
                        return out;
                    }
                    return std::nullopt;
                });
            }
            return w;
        };
        web = make();
        if (!web->start()) {
            std::fprintf(stderr, "qv-device-emu: web server cannot listen on %s:%ld\n", addr.c_str(),
                         webPort);
            return 1;
        }
        std::printf("qv-device-emu: web server on %s:%u\n", addr.c_str(), web->port());
        if (webFd >= 0) {
            door = make();
            if (!door->start_on(static_cast<int>(webFd))) {
                std::fprintf(stderr, "qv-device-emu: --web-fd %ld is not a listening socket\n", webFd);
                return 1;
            }
            std::printf("qv-device-emu: web server also on the socket it was given (port %u)\n",
                        door->port());
        }
    }
    std::printf("qv-device-emu: serving %s on %s:%u\n", root.c_str(), addr.c_str(), device.port());
    std::fflush(stdout);
    int sig = 0;
    // SIGUSR1 lets held downloads go on, SIGUSR2 turns the device silent or answering; the stop signals end
    // the wait.
    while (sigwait(&set, &sig) == 0 && (sig == SIGUSR1 || sig == SIGUSR2)) {
        if (sig == SIGUSR1) {
            downloads->hold_after = -1;
            std::printf("qv-device-emu: downloads released\n");
        } else {
            qvemu::Faults f = device.faults();
            f.silent = !f.silent;
            device.set_faults(f);
            if (f.silent) device.end_connections();
            std::printf("qv-device-emu: %s\n", f.silent ? "silent" : "answering");
        }
        std::fflush(stdout);
    }
    if (lan) lan->stop();
    device.stop();
    auto c = device.counters();
    std::printf(
        "qv-device-emu: stopped by signal %d; %llu connections, %llu commands answered, %zu violations\n",
        sig, static_cast<unsigned long long>(c.connections_accepted),
        static_cast<unsigned long long>(c.commands_answered), device.violations().size());
    const auto print = [](const char *what, const std::map<int, uint64_t> &counts) {
        std::printf("%s:", what);
        for (const auto &[cmd, n] : counts) std::printf(" %d=%llu", cmd, static_cast<unsigned long long>(n));
        std::printf("\n");
    };
    print("commands", c.requests_by_cmd);
    print("left", c.streams_left_by_cmd);
    print("timed out", c.streams_timed_out_by_cmd);
    print("after left", c.requests_after_left_by_cmd);
    {
        // Where each download (106) started: a resume asks from its partial's end.
        std::lock_guard lk(downloads->mu);
        std::printf("downloads:");
        for (const qvemu::DownloadAsk &a : downloads->asks)
            std::printf(" %s@%lld", a.path.c_str(), static_cast<long long>(a.offset));
        std::printf("\n");
        std::printf("uploads:");
        for (const std::string &u : qvemu::upload_starts(device)) std::printf(" %s", u.c_str());
        std::printf("\n");
    }
    for (const auto &v : device.violations()) std::printf("  violation: %s\n", v.what.c_str());
    if (door) door->stop();
    if (web) {
        web->stop();
        std::printf("web: %llu requests, %llu ranges, %llu forbidden, %llu not found\n",
                    static_cast<unsigned long long>(web->requests.load()),
                    static_cast<unsigned long long>(web->range_requests.load()),
                    static_cast<unsigned long long>(web->forbidden.load()),
                    static_cast<unsigned long long>(web->not_found.load()));
    }
    std::fflush(stdout);
    return 0;
}
