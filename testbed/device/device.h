// One emulated NAS device on ADDR:PORT: framed HTTP-like command exchanges and the framed-JSON fallback,
// a command handler registry, reply modes, fault switches, strict checks of what the client sends, and
// counters that tests read while the device runs.
#pragma once

#include <json-c/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "header_block.h"
#include "qv_config.h"
#include "wire.h"

namespace qvemu {

// How JSON replies are encoded. Per chunk when chunked: encipher first, then gzip.
struct ReplyOptions {
    bool chunked = false;  // Transfer-Encoding: chunked instead of Content-Length
    bool gzip = false;     // Content-Encoding: gzip
    bool cipher = true;    // Encrypt: aes
};

// Deliberate misbehaviour on the wire.
struct Faults {
    bool split_frame_length = false;  // send the 4 length bytes, pause, then the header block
    int split_pause_ms = 100;
    bool no_reason_phrase = false;     // status line "HTTP/1.1 200" without " OK"
    bool truncated_gzip = false;       // gzip the reply body and cut the member in half
    bool short_body = false;           // Content-Length larger than the body sent, then close
    unsigned short_body_missing = 16;  // how many announced bytes never come
    int reply_delay_ms = 0;            // wait before the reply header frame
    int64_t upload_drop_after = -1;    // >= 0: close an upload's connection after this many body bytes
    // Upload bodies read slowly: at most upload_pace_bytes at a time, each followed by a pause of
    // upload_pace_ms (0 bytes: read as they come), so that a client's cancel can land mid-body.
    size_t upload_pace_bytes = 0;
    int upload_pace_ms = 0;
    // Progress gate: past this many body bytes an upload is not read on until the faults are set again
    // without it (or the client leaves), so that a test acts while the upload is surely under way.
    int64_t upload_hold_after = -1;
    // The same for streamed replies: past this many chunks a reply sends nothing more until the faults are
    // set again without it or the client leaves, so that a client's cancel surely lands mid-stream.
    int64_t stream_hold_after = -1;
    // Exists (104) for these device paths answers after this many ms; a negative value holds the answer
    // until the faults are set again without the path (or the device stops), so that a test acts while
    // the check is surely out.
    std::map<std::string, int> exists_delay_ms{};
    // A device silent on these commands: each request of one is read and counted, then gets no answer
    // until the faults are set again without its command (it is then served as usual), the client leaves
    // or the device stops. For 175 only the opens of pooled connections are held (their closes pass): a
    // device silent on connect.
    std::set<int> held_cmds{};
    // A device silent on everything: its command port accepts connections and reads every request (each
    // counted, held as held_cmds holds one), and answers none until the faults are set again without it.
    bool silent = false;
    // A file the device cannot serve (a bad sector under it): every download (106) of one of these device
    // paths is cut half-way through its bytes, and every upload (107) to one reads half its body and ends
    // without an answer; the other files go as usual.
    std::set<std::string> cut_paths{};
    // A file under which the device hangs: every download (106) of one of these device paths and every
    // upload (107) to one (its body dropped) gets nothing back, its connection kept open until the
    // client leaves it (its own time-out) or the device stops.
    std::set<std::string> hang_paths{};
    // Delete with progress (167): after this many entries removed the stream ends with the error
    // `delete_error` in its last chunk; the entries before stay removed, the rest are kept. -1: never.
    int64_t delete_error_after = -1;
    int delete_error = 10008;
    // The user-space reply (148) in a shape other devices give: the record as an object instead of an
    // array of one, or its sizes as decimal texts, texts in exponent form or JSON doubles.
    enum class UserSpaceForm { Array, Object, Texts, ExponentTexts, Doubles };
    UserSpaceForm user_space_form = UserSpaceForm::Array;
    // Copy and move (159, 160) onto a name the target folder already holds: refused with
    // `existing_target_error`, or, as another device does, the entry there is replaced.
    bool replace_existing_target = false;
    int existing_target_error = 10204;
    // Listings (101) of these folders (device paths, no trailing "/") also hold these entries, sorted in
    // among the real ones, as a careless or hostile device might list them: "..", "a/b", "x\\y", a
    // control character, an over-long name. Each is at "<folder>/<name>"; a file claims 5 bytes. A
    // download (106) of one of these paths is a strict violation: a careful client never asks for one.
    struct CraftedEntry {
        std::string name;
        bool folder = false;
    };
    std::map<std::string, std::vector<CraftedEntry>> crafted_entries{};
};

// The device path a crafted entry of `folder` is listed at.
std::string crafted_path(const std::string &folder, const std::string &name);

enum class Protocol { Http, FramedJson };

// One received command, as handlers see it. Pointers are valid during the handler call only.
struct Request {
    Protocol protocol = Protocol::Http;
    const HeaderBlock *head = nullptr;  // null for framed JSON
    std::string body;                   // the raw body as received (empty for uploads: see read_body)
    std::string text;                   // the JSON envelope text (deciphered, or from Location)
    json_object *envelope = nullptr;    // parsed text
    json_object *data = nullptr;        // its "data" member, or null
    int cmd = 0;
    int64_t token = 0;
    int32_t seq = 0;
    bool keep_alive = false;           // "Connection: keep-alive" was sent
    unsigned index_on_connection = 0;  // 0 for the first request of a connection
    // An upload's data (a request whose envelope is in "Location") is not read ahead: the handler pulls
    // it straight into its file, so a large body never sits in memory. Returns the bytes read, 0 at the
    // end of the body or when the client left. Whatever the handler leaves unread is drained after it.
    std::function<size_t(char *, size_t)> read_body;
    uint64_t body_length = 0;                        // the announced Content-Length
    std::chrono::steady_clock::time_point received;  // when its head was read
};

// A handler's answer. The device wraps each data text into an envelope echoing cmd, token and seq.
struct Reply {
    int error = 0;
    std::optional<std::string> data;  // JSON text of "data"; none: no "data" member
    std::vector<std::string> chunks;  // streamed reply: the "data" text of each chunk
    int chunk_interval_ms = 0;        // pause between chunks
    // Streamed reply produced as it goes: each call does one step of the work and gives that chunk's
    // "data" text, none at the end. Steps stop when the client leaves (after `chunks`, if any).
    std::function<std::optional<std::string>()> next_chunk;
    int last_chunk_error = 0;  // nonzero: the error of the last chunk (a stream failing at its end)
    std::optional<std::string> raw_text;  // send this text instead of the built envelope
    std::optional<ReplyOptions> options;  // overrides the device's reply options
    bool close_after = false;             // close the connection after the reply
    // File data instead of JSON: "Content-Type: text/plain", "Content-Range: bytes <offset>-<offset+size>",
    // then the raw bytes (never encoded), then the connection is closed (an open-stream read).
    std::optional<std::string> file_data;
    uint64_t file_offset = 0;
    // Writes the whole reply itself (HTTP: header frame and body; framed JSON: its frames); returns whether
    // the connection stays open.
    std::function<bool(int fd)> raw_writer;
};

class Device;
using Handler = std::function<Reply(Device &, const Request &)>;

// A client deviation seen in strict mode, with the offending request kept for the test log.
struct Violation {
    std::string what;
    std::string request;
};

struct Counters {
    uint64_t connections_accepted = 0;
    uint64_t connections_open = 0;
    uint64_t connections_peak = 0;
    uint64_t closed_without_request = 0;  // connections the client closed before any request
    uint64_t pool_opens = 0;              // 175 with Connection: keep-alive
    uint64_t pool_closes = 0;             // 175 without it
    uint64_t requests_http = 0;
    uint64_t requests_framed = 0;
    uint64_t commands_answered = 0;  // replies written completely
    uint64_t unknown_commands = 0;   // no handler registered
    uint64_t request_body_bytes = 0;
    uint64_t upload_body_bytes = 0;  // raw data bytes received by upload requests (Location envelope)
    uint64_t uploads_cut_short = 0;  // upload requests whose body ended before its Content-Length
    uint64_t reply_body_bytes = 0;
    uint64_t chunks_sent = 0;  // data chunks, end chunks not counted
    uint64_t max_requests_per_connection = 0;
    std::map<int, uint64_t> requests_by_cmd;
    std::map<int, uint64_t> chunks_by_cmd;
    // Requests of each command being served at once (from the request read to the reply's last byte),
    // and the most there ever were.
    std::map<int, uint64_t> in_flight_by_cmd;
    std::map<int, uint64_t> in_flight_peak_by_cmd;
    // Requests of each command held by Faults::held_cmds now; those the client left while held before the
    // request's own Timeout ran out (its cancel), and those it gave up on later (its timeout).
    std::map<int, uint64_t> held_by_cmd;
    std::map<int, uint64_t> held_left_by_cmd;
    std::map<int, uint64_t> held_timed_out_by_cmd;
    // Streamed replies the client left before their end and before the request's own Timeout ran out (its
    // cancel), those it gave up on later (its timeout), and the requests received after the first cancel,
    // per command: a cancelled operation must send nothing further.
    std::map<int, uint64_t> streams_left_by_cmd;
    std::map<int, uint64_t> streams_timed_out_by_cmd;
    std::map<int, uint64_t> requests_after_left_by_cmd;
    std::map<uint64_t, uint64_t> requests_per_connection;  // requests -> finished connections
};

// A user of the device, for the user list (150).
struct DeviceUser {
    std::string nick_name;
    int user_id = 0;
    bool is_public = false;
};

class Device {
  public:
    // `root` is the folder the device serves; `address` an IPv4 text (127.0.0.2 and up); port 0 picks an
    // ephemeral port (read it with port() after start()).
    Device(std::string root, std::string address, uint16_t port = QV_DEVICE_PORT);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Binds and starts serving. False (with a message in last_error()) when the socket cannot be bound.
    bool start();
    // Stops accepting, ends every connection and joins all threads. Idempotent.
    void stop();
    // Ends every open connection (its client sees it closed); new ones are accepted as before.
    void end_connections();

    uint16_t port() const { return port_; }
    const std::string &address() const { return address_; }
    const std::string &root() const { return root_; }
    // Opt-in: the files of a bucket live in a sub-folder of the root instead of the root itself (for
    // example the private, public and hidden spaces apart), or in a folder of their own when `sub_folder`
    // is an absolute path (spaces that do not show inside each other). Set before start().
    void set_bucket_folder(int32_t bucket, const std::string &sub_folder);
    // The folder a bucket's device paths are under: the root, root/<sub-folder>, or the absolute folder.
    std::string bucket_root(int32_t bucket) const;
    std::string last_error() const;

    // Command registry: a handler per command code; a later set replaces the earlier one.
    void set_handler(int cmd, Handler handler);
    void remove_handler(int cmd);
    // The handler of a command (empty when none), so that a test can wrap it with faults of its own.
    Handler handler(int cmd) const;
    // Header error sent for commands without a handler (the reply still echoes cmd, token and seq).
    void set_unknown_command_error(int error);

    void set_reply_options(const ReplyOptions &options);           // default for every command
    void set_reply_options(int cmd, const ReplyOptions &options);  // for one command
    void set_faults(const Faults &faults);
    Faults faults() const;

    void set_cipher_key(const CipherKey &key);
    CipherKey cipher_key() const;

    // Strict mode (on by default) records client deviations; it never changes the replies.
    void set_strict(bool on);
    std::vector<Violation> violations() const;
    void clear_violations();

    Counters counters() const;
    // Called (on the connection's thread) each time a client cancels a streamed reply (leaves it before its
    // end and its Timeout).
    void set_stream_left_listener(std::function<void(int cmd)> listener);

    void set_users(std::vector<DeviceUser> users);
    std::vector<DeviceUser> users() const;

    // Sleeps up to `ms`, returning early (false) when the device stops.
    // Waits while the faults hold uploads at `got` body bytes; false when the client left or the device
    // stops.
    bool upload_held(int fd, uint64_t got);
    // Waits while the faults hold streamed replies at `sent` chunks; false when the client left or the
    // device stops (`stopped` set).
    bool stream_held(int fd, uint64_t sent, bool &stopped);
    // Waits while the faults hold requests of `req`'s command; false when the client left or the device
    // stops.
    bool request_held(int fd, const Request &req);
    bool pause(int ms);
    // Records a deviation a handler found in what the client sent (strict mode only).
    void strict_violation(std::string what, const Request &req);

  private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void serve(Connection *conn);
    // One exchange; false when the connection must end.
    bool serve_http(int fd, std::string &&block, unsigned index);
    bool serve_framed(int fd, std::string &&payload, unsigned index);
    Reply dispatch(Request &req);
    // Counts a request of `cmd` in flight until the returned guard goes.
    std::shared_ptr<void> in_flight(int cmd);
    bool send_http_reply(int fd, const Request &req, const Reply &reply);
    std::string envelope(const Request &req, int error, const std::optional<std::string> &data) const;
    void check_request(const Request &req, bool deciphered, bool json_ok);
    void violation(std::string what, const std::string &request);
    // Counts a streamed reply that the client left; returns false for the caller to end with.
    bool stream_left(const Request &req);
    // Whether the client left `req` before its Timeout header's time ran out (a cancel, not a time-out).
    static bool left_within_timeout(const Request &req);
    void reap(bool all);

    const std::string root_;
    std::map<int32_t, std::string> bucket_folders_;
    const std::string address_;
    uint16_t port_;

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;

    mutable std::mutex conns_mu_;
    std::list<std::unique_ptr<Connection>> conns_;

    mutable std::mutex mu_;  // configuration, state, counters, violations
    std::condition_variable stop_cv_;
    std::map<int, Handler> handlers_;
    int unknown_error_ = 10001;
    ReplyOptions default_options_;
    std::map<int, ReplyOptions> cmd_options_;
    Faults faults_;
    CipherKey key_;
    bool strict_ = true;
    std::vector<Violation> violations_;
    Counters counters_;
    bool client_left_stream_ = false;
    std::function<void(int)> stream_left_listener_;
    std::vector<DeviceUser> users_;
    std::string last_error_;
};

// Serves command 106 as an open-stream read: the file "path" under the root from "offset" on, then closes.
void install_open_stream_handler(Device &device);

struct DownloadScript;
// Serves command 106 as a ranged download of the file "path" under the root (Content-Length for the whole
// file, Content-Range for a resume), paced and with the faults of `script`; see handlers_download.h.
void install_download_handler(Device &device, std::shared_ptr<DownloadScript> script);

// Registers the handlers every device starts with (link and device commands).
void install_default_handlers(Device &device);

}  // namespace qvemu
