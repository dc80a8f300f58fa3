/*
 * Drives a real device over loopback sockets and checks what comes back byte by byte, along with
 * the counters and violations the device keeps. A test starts a Bed, sends requests through a
 * RawClient, and undoes the reply encodings with decode_body and parse before looking at the JSON.
 * Faults, handlers and options are changed while the device runs, and connection threads do the
 * serving, so a state that may lag behind the client is awaited with eventually instead of being
 * read once. Where a test needs a request to stay unanswered, or a header left out, it sends the
 * bytes itself instead of going through Bed::command, which waits for a reply.
 */
#include "device.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "emu_test_util.h"
#include "raw_test_client.h"

namespace {

using rawtest::BlockSpec;
using rawtest::RawClient;
using rawtest::RawReply;

using emutest::Json;
using emutest::key;
using emutest::member;

// Polls `cond` for up to five seconds.
bool eventually(const std::function<bool()> &cond) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline, so that a condition that came true during the final sleep
    // still counts.
    return cond();
}

// A started device on its own loopback address and an ephemeral port.
struct Bed {
    // Port 0 lets the system choose a free port, so tests must take it from dev.port() once
    // started. The users are set before start(), so that no request can see an empty list.
    explicit Bed(const std::string &addr) : addr(addr), dev("/tmp", addr, 0) {
        dev.set_users({{"admin", 1, false}, {"ann/é", 7, true}});
        started = dev.start();
    }
    std::string addr;
    qvemu::Device dev;
    // A constructor has no result to return, so the outcome of start() is kept here for the test
    // to assert on before it connects.
    bool started = false;

    // An ordinary enciphered command, as the client sends it.
    std::optional<RawReply> command(RawClient &c, const std::string &text, BlockSpec spec = {}) {
        // A host the caller has chosen is kept, which lets a test send a wrong one. An empty one
        // is filled in, so a request without Host cannot go through this method.
        if (spec.host.empty()) spec.host = addr;
        // The encrypt flag decides both the header and the body, so the two agree even for a plain
        // request.
        std::string body = spec.encrypt ? rawtest::client_encipher(text, key()) : text;
        // The announced length is that of the body as sent, after enciphering, which can differ
        // from the length of the text.
        if (!c.send_request(rawtest::request_block(spec, body.size()), body)) return std::nullopt;
        return c.read_reply();
    }
};

// Undoes the reply encodings the headers announce: inflate, then decipher block 0.
std::string decode_body(const RawReply &r, std::string body) {
    // The device enciphers first and compresses second, so the client must inflate before it
    // deciphers. The headers decide the steps, and a reply with neither header passes through
    // unchanged.
    if (r.get("Content-Encoding") == "gzip") {
        auto inflated = rawtest::gunzip(body);
        EXPECT_TRUE(inflated) << "reply body does not inflate";
        // A failed inflate is reported above and leaves an empty text, so the caller goes on to
        // fail at its own checks instead of reading an empty optional.
        body = inflated.value_or("");
    }
    if (r.get("Encrypt") == "aes") {
        // AES works on blocks of 16 bytes, so a ciphertext of any other length was cut or wrongly
        // framed.
        EXPECT_EQ(body.size() % 16, 0u);
        EXPECT_TRUE(rawtest::aes_block0(body, key(), false));
        // The deciphered text ends at its first zero byte, which drops the padding. Without a zero
        // byte find gives npos and the whole text is kept.
        body = body.substr(0, body.find('\0'));
    }
    return body;
}

// Bad text gives a null Json and a recorded failure, but the test runs on. Callers that need the
// object must check it themselves.
Json parse(const std::string &text) {
    Json j(json_tokener_parse(text.c_str()));
    EXPECT_TRUE(j) << text;
    return j;
}

// json-c reads a null object as 0, so a missing member looks like the number 0. A check that
// "error" is 0 therefore says little alone; the nonzero "cmd" checked beside it shows that a real
// header came back.
int header_int(json_object *env, const char *k) {
    return json_object_get_int(member(member(env, "header"), k));
}

// Follows a pooled connection through its life: opened with 175, used for 150, closed with a
// second 175. The device must tell the two 175 requests apart by the keep-alive header and count
// all three on one connection.
TEST(Device, PoolOpenCommandAndCloseOnOneConnection) {
    Bed bed("127.0.0.2");
    ASSERT_TRUE(bed.started) << bed.dev.last_error();
    {
        RawClient c(bed.addr, bed.dev.port());
        ASSERT_TRUE(c.connected());
        BlockSpec open;
        // This flag is what makes the 175 count as a pool open; the later one without it counts as
        // a close.
        open.keep_alive = true;
        auto r = bed.command(c, rawtest::header_only(175, 0, 0), open);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
        Json env = parse(decode_body(*r, r->body));
        EXPECT_EQ(header_int(env.get(), "cmd"), 175);
        EXPECT_EQ(header_int(env.get(), "error"), 0);

        // The token is larger than 32 bits can hold, so it has to travel as a 64-bit number.
        auto users = bed.command(c, rawtest::header_only(150, 123456789012LL, 4));
        ASSERT_TRUE(users);

        BlockSpec close;  // the pool's close: no Connection, no Host
        close.timeout = 200;
        std::string body = rawtest::client_encipher(rawtest::header_only(175, 0, 0), key());
        // Sent by hand, because Bed::command would fill in the Host that this request must lack.
        ASSERT_TRUE(c.send_request(rawtest::request_block(close, body.size()), body));
        auto closed = c.read_reply();
        ASSERT_TRUE(closed);
        // The parsed object is a temporary that lives to the end of this statement, long enough
        // for header_int to read from it.
        EXPECT_EQ(header_int(parse(decode_body(*closed, closed->body)).get(), "cmd"), 175);
    }
    // The client's socket closed with the block above. The wait is needed because
    // requests_per_connection takes in a connection once it has finished.
    ASSERT_TRUE(eventually([&] { return bed.dev.counters().connections_open == 0; }));
    // counters() returns a copy, so the checks below see one consistent moment, and indexing a
    // missing command adds a zero to the copy alone.
    auto k = bed.dev.counters();
    EXPECT_EQ(k.connections_accepted, 1u);
    EXPECT_EQ(k.pool_opens, 1u);
    EXPECT_EQ(k.pool_closes, 1u);
    EXPECT_EQ(k.requests_by_cmd[175], 2u);
    EXPECT_EQ(k.requests_by_cmd[150], 1u);
    EXPECT_EQ(k.commands_answered, 3u);
    EXPECT_EQ(k.max_requests_per_connection, 3u);
    // The key is the number of requests and the value the number of connections that made so many:
    // one connection made 3.
    EXPECT_EQ(k.requests_per_connection[3], 1u);
    EXPECT_EQ(k.closed_without_request, 0u);
    for (const auto &v : bed.dev.violations()) ADD_FAILURE() << v.what;  // a well-behaved client
}

// Connections that come and go without sending a byte must still be counted, as accepted, open at
// once, and closed without a request.
TEST(Device, ConnectionCounters) {
    Bed bed("127.0.0.3");
    ASSERT_TRUE(bed.started);
    {
        RawClient a(bed.addr, bed.dev.port()), b(bed.addr, bed.dev.port()), c(bed.addr, bed.dev.port());
        // A connect can succeed before the device has accepted the connection. Waiting for all
        // three to be open at the same time is what makes the peak of 3 below certain.
        ASSERT_TRUE(eventually([&] { return bed.dev.counters().connections_open == 3; }));
    }
    ASSERT_TRUE(eventually([&] { return bed.dev.counters().connections_open == 0; }));
    auto k = bed.dev.counters();
    EXPECT_EQ(k.connections_accepted, 3u);
    EXPECT_EQ(k.connections_peak, 3u);
    EXPECT_EQ(k.closed_without_request, 3u);
    // Key 0 holds the connections that ended without a request, here all three.
    EXPECT_EQ(k.requests_per_connection[0], 3u);
}

// Every reply mode of a header-only command, decoded on the client side with zlib and OpenSSL.
TEST(Device, UserListInEveryReplyMode) {
    Bed bed("127.0.0.4");
    ASSERT_TRUE(bed.started);
    RawClient c(bed.addr, bed.dev.port());
    ASSERT_TRUE(c.connected());
    // The three flags are given by position: chunked, gzip, cipher.
    const struct {
        const char *name;
        qvemu::ReplyOptions opt;
    } modes[] = {
        {"plain", {false, false, false}},  {"gzip", {false, true, false}},
        {"cipher", {false, false, true}},  {"gzip+cipher", {false, true, true}},
        {"chunked", {true, false, false}}, {"chunked+gzip+cipher", {true, true, true}},
    };
    // A new seq for each mode makes a reply left over from the mode before show up as a mismatch.
    int seq = 0;
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        // The options change while the connection stays open, so they have to be applied per
        // reply, not per connection.
        bed.dev.set_reply_options(m.opt);
        auto r = bed.command(c, rawtest::header_only(150, 42, ++seq));
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->ended_early);
        EXPECT_EQ(r->has("Transfer-Encoding"), m.opt.chunked);
        EXPECT_EQ(r->has("Content-Length"), !m.opt.chunked);
        EXPECT_EQ(r->get("Content-Encoding"), m.opt.gzip ? "gzip" : "");
        EXPECT_EQ(r->get("Encrypt"), m.opt.cipher ? "aes" : "");
        EXPECT_FALSE(r->has("Content-Type"));
        std::string text;
        if (m.opt.chunked) {
            // A reply that is not streamed still goes out as one data chunk in chunked mode,
            // holding the complete envelope.
            ASSERT_EQ(r->chunks.size(), 1u);
            text = decode_body(*r, r->chunks[0]);
        } else {
            text = decode_body(*r, r->body);
        }
        Json env = parse(text);
        ASSERT_TRUE(env);
        EXPECT_EQ(header_int(env.get(), "cmd"), 150);
        EXPECT_EQ(header_int(env.get(), "error"), 0);
        EXPECT_EQ(json_object_get_int64(member(member(env.get(), "header"), "token")), 42);
        EXPECT_EQ(header_int(env.get(), "seq"), seq);
        json_object *data = member(env.get(), "data");
        ASSERT_TRUE(json_object_is_type(data, json_type_array));
        ASSERT_EQ(json_object_array_length(data), 2u);
        json_object *second = json_object_array_get_idx(data, 1);
        EXPECT_STREQ(json_object_get_string(member(second, "nick_name")), "ann/é");
        EXPECT_EQ(json_object_get_int(member(second, "user_id")), 7);
        EXPECT_TRUE(json_object_get_boolean(member(second, "isPublic")));
    }
    // Counted once the last byte is written, which may land just after the client has read it.
    EXPECT_TRUE(eventually([&] { return bed.dev.counters().chunks_by_cmd[150] == 2u; }));
}

// The sizes depend on the machine running the test, so only their relation is checked: a positive
// size, and no more space available than there is in total.
TEST(Device, StorageReportsTheServedFileSystem) {
    Bed bed("127.0.0.5");
    ASSERT_TRUE(bed.started);
    RawClient c(bed.addr, bed.dev.port());
    auto r = bed.command(c, rawtest::header_only(100, 1, 0));
    ASSERT_TRUE(r);
    Json env = parse(decode_body(*r, r->body));
    json_object *disks = member(member(env.get(), "data"), "diskInfoList");
    ASSERT_TRUE(json_object_is_type(disks, json_type_array));
    ASSERT_EQ(json_object_array_length(disks), 1u);
    json_object *d = json_object_array_get_idx(disks, 0);
    EXPECT_GT(json_object_get_int64(member(d, "size")), 0);
    EXPECT_LE(json_object_get_int64(member(d, "avSize")), json_object_get_int64(member(d, "size")));
    EXPECT_TRUE(member(d, "displayName") && member(d, "path"));
}

// Each fault switch, seen on the wire.
TEST(Device, FaultSwitchesOnTheWire) {
    Bed bed("127.0.0.6");
    ASSERT_TRUE(bed.started);
    qvemu::Faults split;
    split.split_frame_length = true;
    split.split_pause_ms = 300;
    qvemu::Faults no_reason;
    no_reason.no_reason_phrase = true;
    qvemu::Faults cut_gzip;
    cut_gzip.truncated_gzip = true;
    qvemu::Faults short_body;
    short_body.short_body = true;
    short_body.short_body_missing = 16;

    {
        SCOPED_TRACE("split frame length");
        bed.dev.set_faults(split);
        RawClient c(bed.addr, bed.dev.port());
        // Sent by hand, since the test has to see the first bytes of the reply arrive and not a
        // reply already put together.
        std::string body = rawtest::client_encipher(rawtest::header_only(150, 1, 0), key());
        ASSERT_TRUE(c.send_request(rawtest::request_block({.host = bed.addr}, body.size()), body));
        char first[256];
        // recv returns as soon as some bytes are there. The 300 ms pause keeps the header block
        // from arriving with the length, so a buffer of 256 bytes still gets 4.
        ssize_t n = ::recv(c.fd(), first, sizeof first, 0);
        ASSERT_EQ(n, 4);  // the length alone; the block follows after the pause
        uint32_t len;
        // The length is copied as it lies in memory, so it is taken in the byte order of the
        // machine running the test.
        std::memcpy(&len, first, 4);
        std::string block(first + 4, static_cast<size_t>(n - 4));
        // With the 4 bytes asserted above the block is still empty here, so this reads all len
        // bytes of it.
        block += c.read_n(len - block.size());
        ASSERT_EQ(block.size(), len);
        RawReply r = c.read_reply_after(block);
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
        EXPECT_EQ(header_int(parse(decode_body(r, r.body)).get(), "cmd"), 150);
    }
    {
        SCOPED_TRACE("no reason phrase");
        bed.dev.set_faults(no_reason);
        RawClient c(bed.addr, bed.dev.port());
        auto r = bed.command(c, rawtest::header_only(150, 1, 0));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status_line, "HTTP/1.1 200");
        EXPECT_EQ(header_int(parse(decode_body(*r, r->body)).get(), "cmd"), 150);
    }
    {
        SCOPED_TRACE("truncated gzip");
        bed.dev.set_faults(cut_gzip);
        RawClient c(bed.addr, bed.dev.port());
        auto r = bed.command(c, rawtest::header_only(150, 1, 0));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ended_early);  // Content-Length matches the cut member
        EXPECT_EQ(r->get("Content-Encoding"), "gzip");
        ASSERT_GE(r->body.size(), 2u);
        // A gzip member starts with the byte 0x1f, so the reply is real gzip data that was cut,
        // not some other content.
        EXPECT_EQ(static_cast<unsigned char>(r->body[0]), 0x1f);
        EXPECT_FALSE(rawtest::gunzip(r->body));
    }
    {
        SCOPED_TRACE("short body");
        bed.dev.set_faults(short_body);
        RawClient c(bed.addr, bed.dev.port());
        auto r = bed.command(c, rawtest::header_only(150, 1, 0));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->ended_early);
        // The announced length exceeds what came by short_body_missing: a body of 96 bytes would
        // be announced as 112.
        EXPECT_EQ(std::stoul(r->get("Content-Length")), r->body.size() + 16);
        EXPECT_EQ(r->body.size() % 16, 0u);  // the whole enciphered envelope came, then the close
    }
    // Default faults switch every fault off again. A new connection is used, as the short body
    // ended the last one, and an ordinary reply shows that nothing lingers.
    bed.dev.set_faults({});
    RawClient c(bed.addr, bed.dev.port());
    auto r = bed.command(c, rawtest::header_only(150, 1, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    EXPECT_FALSE(r->ended_early);
}

// Client deviations are recorded (with the request) and still answered.
TEST(Device, StrictModeRecordsDeviations) {
    Bed bed("127.0.0.7");
    ASSERT_TRUE(bed.started);
    const std::string ok150 = rawtest::header_only(150, 1, 0);
    const std::string data101 =
        R"({ "data": [ { "path": "\/photos", "srcUserId": 2 } ], "header": { "cmd": 101, "token": 1, "seq": 0, "error": 0 } })";
    struct Case {
        const char *name;
        std::string text;
        // Changes one thing in an otherwise correct request, so that the violation found can be
        // traced to that change.
        std::function<void(BlockSpec &)> spec;
        const char *expect;  // substring of the single violation; null: none
    };
    const Case cases[] = {
        {"well formed", ok150, [](BlockSpec &) {}, nullptr},
        {"well formed with data", data101, [](BlockSpec &) {}, nullptr},
        {"user agent", ok150, [](BlockSpec &s) { s.user_agent = "curl/8"; }, "User-Agent"},
        {"timeout", ok150, [](BlockSpec &s) { s.timeout = 5000; }, "Timeout 5000"},
        {"plain body", ok150, [](BlockSpec &s) { s.encrypt = false; }, "Encrypt: aes missing"},
        {"host", ok150, [](BlockSpec &s) { s.host = "127.0.0.99"; }, "Host is 127.0.0.99"},
        {"bare slash",
         R"({ "data": [ { "path": "/photos", "srcUserId": 2 } ], "header": { "cmd": 101, "token": 1, "seq": 0, "error": 0 } })",
         [](BlockSpec &) {}, "not escaped"},
        {"data object",
         R"({ "data": { "path": "\/p" }, "header": { "cmd": 101, "token": 1, "seq": 0, "error": 0 } })",
         [](BlockSpec &) {}, "is not an array"},
        {"header order", R"({ "header": { "token": 1, "cmd": 150, "seq": 0, "error": 0 } })",
         [](BlockSpec &) {}, "header members"},
        {"envelope order",
         R"({ "header": { "cmd": 101, "token": 1, "seq": 0, "error": 0 }, "data": [ { } ] })",
         [](BlockSpec &) {}, "envelope members"},
    };
    // All cases share one connection, which also shows that a deviation does not make the device
    // hang up.
    RawClient c(bed.addr, bed.dev.port());
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared before each case, so that the count of one below belongs to this case alone.
        bed.dev.clear_violations();
        BlockSpec spec;
        spec.host = bed.addr;
        // Applied after the correct host is set; the other way round the wrong host of the "host"
        // case would be overwritten.
        k.spec(spec);
        auto r = bed.command(c, k.text, spec);
        ASSERT_TRUE(r);  // answered all the same
        // Read as soon as the reply is in, without waiting, so the device has to record a
        // deviation before it answers.
        auto v = bed.dev.violations();
        if (!k.expect) {
            for (const auto &x : v) ADD_FAILURE() << x.what;
            continue;
        }
        // Exactly one: a deviation must neither be missed nor set off a second, unrelated check.
        ASSERT_EQ(v.size(), 1u) << (v.empty() ? "" : v[0].what);
        EXPECT_NE(v[0].what.find(k.expect), std::string::npos) << v[0].what;
        EXPECT_NE(v[0].request.find("POST / HTTP/1.1"), std::string::npos);
    }

    // A frame longer than its header block (surplus bytes inside the frame).
    bed.dev.clear_violations();
    std::string body = rawtest::client_encipher(ok150, key());
    // The two extra bytes go into the frame behind the header block, so the frame length counts
    // them while Content-Length still matches the body. The device must skip them and read the
    // body from the right place.
    ASSERT_TRUE(c.send_request(rawtest::request_block({.host = bed.addr}, body.size()) + "xy", body));
    ASSERT_TRUE(c.read_reply());
    auto v = bed.dev.violations();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].what.find("exceeds the header block by 2"), std::string::npos) << v[0].what;

    // Strict mode off: nothing recorded.
    bed.dev.set_strict(false);
    bed.dev.clear_violations();
    BlockSpec bad;
    bad.user_agent = "";
    ASSERT_TRUE(bed.command(c, ok150, bad));
    EXPECT_TRUE(bed.dev.violations().empty());
}

// A registered handler streams its reply as separate chunks; once it is removed, the same request
// gets the unknown-command error instead.
TEST(Device, HandlerRegistryAndStreamedReplies) {
    Bed bed("127.0.0.8");
    ASSERT_TRUE(bed.started);
    // The handler runs on the connection's thread, and returning chunks instead of data is what
    // makes the reply a stream.
    bed.dev.set_handler(159, [](qvemu::Device &, const qvemu::Request &req) {
        qvemu::Reply r;
        EXPECT_TRUE(req.data && json_object_is_type(req.data, json_type_array));
        r.chunks = {R"([{"status":0}])", R"([{"status":1,"curCount":1,"totalCount":2}])",
                    R"([{"status":2}])"};
        r.chunk_interval_ms = 10;
        return r;
    });
    bed.dev.set_reply_options(159, {false, true, true});  // chunked by the handler, gzip and cipher per chunk
    RawClient c(bed.addr, bed.dev.port());
    const std::string copy =
        R"({ "data": [ { "path": "\/a", "srcBucketId": 1, "desPath": "\/b", "desBucketId": 1 } ], "header": { "cmd": 159, "token": 9, "seq": 77, "error": 0 } })";
    auto r = bed.command(c, copy);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get("Transfer-Encoding"), "chunked");
    ASSERT_EQ(r->chunks.size(), 3u);
    int statuses[3];
    for (int i = 0; i < 3; ++i) {
        // Each chunk was enciphered and compressed by itself and carries a full envelope, so it is
        // decoded alone. Joining the chunks first would break both encodings.
        Json env = parse(decode_body(*r, r->chunks[i]));
        EXPECT_EQ(header_int(env.get(), "cmd"), 159);
        EXPECT_EQ(header_int(env.get(), "seq"), 77);
        statuses[i] =
            json_object_get_int(member(json_object_array_get_idx(member(env.get(), "data"), 0), "status"));
    }
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 1);
    EXPECT_EQ(statuses[2], 2);
    EXPECT_TRUE(eventually([&] { return bed.dev.counters().chunks_by_cmd[159] == 3u; }));

    // Without a handler the command is answered with the unknown-command error, cmd echoed.
    bed.dev.remove_handler(159);
    bed.dev.set_unknown_command_error(10001);
    auto u = bed.command(c, copy);
    ASSERT_TRUE(u);
    // The options set for 159 are still in force, but they do not ask for chunks, so without a
    // handler's stream the reply has a Content-Length.
    ASSERT_TRUE(u->has("Content-Length"));
    Json env = parse(decode_body(*u, u->body));
    EXPECT_EQ(header_int(env.get(), "cmd"), 159);
    EXPECT_EQ(header_int(env.get(), "error"), 10001);
    EXPECT_EQ(member(env.get(), "data"), nullptr);
    EXPECT_EQ(bed.dev.counters().unknown_commands, 1u);
}

// A streamed reply held mid-way: a client that hangs up there is counted as having left it, and every
// request after that is counted per command; one left past its own Timeout is the client giving up; a
// released hold lets the stream end normally.
TEST(Device, StreamHoldAndClientsLeavingAStream) {
    Bed bed("127.0.0.48");
    ASSERT_TRUE(bed.started);
    bed.dev.set_handler(159, [](qvemu::Device &, const qvemu::Request &) {
        qvemu::Reply r;
        r.chunks = {R"([{"status":0}])", R"([{"status":1,"curCount":1,"totalCount":2}])",
                    R"([{"status":2}])"};
        return r;
    });
    // Atomic, because the listener writes it on a connection's thread while the test reads it
    // here.
    std::atomic<int> seen{0};
    bed.dev.set_stream_left_listener([&](int cmd) { seen = cmd; });
    qvemu::Faults hold;
    // One chunk goes out and the stream then waits, which gives the test a fixed point at which to
    // act.
    hold.stream_hold_after = 1;
    bed.dev.set_faults(hold);
    const std::string copy = rawtest::client_encipher(rawtest::header_only(159, 1, 0), key());

    // Released while held: the whole stream arrives and nobody left.
    {
        RawClient c(bed.addr, bed.dev.port());
        ASSERT_TRUE(c.send_request(rawtest::request_block({.host = bed.addr}, copy.size()), copy));
        // The count reaching 1 shows that the first chunk is out and the stream has come to its
        // hold.
        ASSERT_TRUE(eventually([&] { return bed.dev.counters().chunks_by_cmd[159] == 1u; }));
        bed.dev.set_faults({});
        auto r = c.read_reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->chunks.size(), 3u);
        EXPECT_TRUE(bed.dev.counters().streams_left_by_cmd.empty());
    }

    // Left while held.
    bed.dev.set_faults(hold);
    {
        RawClient c(bed.addr, bed.dev.port());
        ASSERT_TRUE(c.send_request(rawtest::request_block({.host = bed.addr}, copy.size()), copy));
        // The counters run on across connections: 3 chunks from the released stream and 1 from
        // this one make 4. Leaving the block then closes the client while its stream is held.
        ASSERT_TRUE(eventually([&] { return bed.dev.counters().chunks_by_cmd[159] == 4u; }));
    }
    ASSERT_TRUE(eventually([&] { return bed.dev.counters().streams_left_by_cmd[159] == 1u; }));
    // The cancelled request itself arrived before the cancel, so it must not count as one sent
    // afterwards.
    EXPECT_TRUE(bed.dev.counters().requests_after_left_by_cmd.empty());
    EXPECT_EQ(seen.load(), 159);

    // Left once its own Timeout has run out: the client gave up, which is no cancel.
    {
        RawClient c(bed.addr, bed.dev.port());
        ASSERT_TRUE(
            c.send_request(rawtest::request_block({.timeout = 1, .host = bed.addr}, copy.size()), copy));
        // 3 + 1 + 1 chunks: this stream, too, has sent its first and is held.
        ASSERT_TRUE(eventually([&] { return bed.dev.counters().chunks_by_cmd[159] == 5u; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the 1 ms
    }
    ASSERT_TRUE(eventually([&] { return bed.dev.counters().streams_timed_out_by_cmd[159] == 1u; }));

    bed.dev.set_faults({});
    RawClient later(bed.addr, bed.dev.port());
    auto r = bed.command(later, rawtest::header_only(150, 1, 0));
    ASSERT_TRUE(r);
    const auto k = bed.dev.counters();
    // Since the cancel came the 159 that timed out and the 150 just above, one each. Comparing
    // whole maps also rules out entries for other commands.
    EXPECT_EQ(k.requests_after_left_by_cmd, (std::map<int, uint64_t>{{159, 1}, {150, 1}}));
    // Still 1: the stream left after its Timeout was counted as timed out and not as a second
    // cancel.
    EXPECT_EQ(k.streams_left_by_cmd, (std::map<int, uint64_t>{{159, 1}}));
}

// A request that starts as bare JSON in a frame must reach the same handler registry as an HTTP
// one, be counted apart from it, and be answered in the same plain form.
TEST(Device, FramedJsonFallback) {
    Bed bed("127.0.0.9");
    ASSERT_TRUE(bed.started);
    bed.dev.set_handler(164, [](qvemu::Device &, const qvemu::Request &req) {
        qvemu::Reply r;
        EXPECT_EQ(req.protocol, qvemu::Protocol::FramedJson);
        r.data = R"({"status":0})";
        return r;
    });
    RawClient c(bed.addr, bed.dev.port());
    ASSERT_TRUE(c.send_frame(
        R"({ "data": [ { "language": "zh" } ], "header": { "cmd": 164, "token": 3, "seq": 0, "error": 0 } })"));
    auto reply = c.read_frame();
    ASSERT_TRUE(reply);
    Json env = parse(*reply);  // plain JSON, no HTTP head, no cipher
    EXPECT_EQ(header_int(env.get(), "cmd"), 164);
    EXPECT_EQ(json_object_get_int(member(member(env.get(), "data"), "status")), 0);
    auto k = bed.dev.counters();
    EXPECT_EQ(k.requests_framed, 1u);
    EXPECT_EQ(k.requests_http, 0u);
    EXPECT_TRUE(bed.dev.violations().empty());
}

// A silent device accepts every connection and reads every request, a pool's open and close, a command
// and a framed one alike, and answers none; set answering again, it answers what it held. Its connections
// end at its word (a service that restarted and hangs), new ones accepted as before.
TEST(Device, ASilentDeviceReadsEveryRequestAndAnswersNone) {
    Bed bed("127.0.0.11");
    ASSERT_TRUE(bed.started) << bed.dev.last_error();
    qvemu::Faults silent;
    silent.silent = true;
    bed.dev.set_faults(silent);
    // With a timeout of zero poll only looks. A closed connection would make it return 1 just as
    // data would, so 0 means that nothing came and that the device has not hung up.
    const auto quiet = [](RawClient &c) {
        pollfd p{c.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    };
    // Sends without reading, since a read would block for as long as the device is silent.
    const auto send = [&](RawClient &c, int cmd, bool keepAlive) {
        BlockSpec spec;
        spec.host = bed.addr;
        spec.keep_alive = keepAlive;
        const std::string body = rawtest::client_encipher(rawtest::header_only(cmd, 0, 0), key());
        return c.send_request(rawtest::request_block(spec, body.size()), body);
    };
    {
        // Four connections, because a held request keeps its connection busy and a second one on
        // it would not be read.
        RawClient open(bed.addr, bed.dev.port()), close(bed.addr, bed.dev.port()),
            command(bed.addr, bed.dev.port()), framed(bed.addr, bed.dev.port());
        ASSERT_TRUE(open.connected() && close.connected() && command.connected() && framed.connected());
        ASSERT_TRUE(send(open, 175, true));
        // A silent device holds the pool's close as well, whereas listing 175 in held_cmds would
        // let it pass.
        ASSERT_TRUE(send(close, 175, false));
        ASSERT_TRUE(send(command, 150, false));
        ASSERT_TRUE(framed.send_frame(R"({ "header": { "cmd": 152, "token": 3, "seq": 0, "error": 0 } })"));
        // Each request read and held: nothing has come back on any connection.
        ASSERT_TRUE(eventually([&] {
            auto k = bed.dev.counters();
            return k.held_by_cmd[175] == 2 && k.held_by_cmd[150] == 1 && k.held_by_cmd[152] == 1;
        }));
        EXPECT_EQ(bed.dev.counters().connections_accepted, 4u);
        EXPECT_EQ(bed.dev.counters().commands_answered, 0u);
        for (RawClient *c : {&open, &close, &command, &framed}) EXPECT_TRUE(quiet(*c));
        bed.dev.set_faults({});
        // Lifting the fault must release the requests already held, not just serve new ones;
        // nothing is sent again here.
        for (RawClient *c : {&open, &close, &command}) {
            auto r = c->read_reply();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
        }
        EXPECT_TRUE(framed.read_frame());
    }
    bed.dev.set_faults(silent);
    RawClient earlier(bed.addr, bed.dev.port());
    ASSERT_TRUE(send(earlier, 150, false));
    // held_by_cmd shows what is held now, not a total: the earlier 150 was released, so this one
    // makes it 1 again.
    ASSERT_TRUE(eventually([&] { return bed.dev.counters().held_by_cmd[150] == 1; }));
    bed.dev.end_connections();
    char byte;
    // recv gives 0 for an orderly close and -1 for a reset, so the client must see a clean end of
    // the stream.
    EXPECT_EQ(::recv(earlier.fd(), &byte, 1, 0), 0);
    RawClient later(bed.addr, bed.dev.port());
    ASSERT_TRUE(send(later, 150, false));
    ASSERT_TRUE(eventually([&] {
        auto k = bed.dev.counters();
        // Accepted: the first four, then earlier and later, 6 in all. Command 150 came from
        // command, earlier and later, hence 3, and 1 held means that the ended connection gave up
        // its hold.
        return k.connections_accepted == 6 && k.requests_by_cmd[150] == 3 && k.held_by_cmd[150] == 1;
    }));
    EXPECT_TRUE(quiet(later));
    bed.dev.set_faults({});
    EXPECT_TRUE(later.read_reply());
    EXPECT_TRUE(eventually([&] { return bed.dev.counters().held_by_cmd[150] == 0; }));
}

// stop() joins the connection threads, so it must wake both one waiting for a request and one
// sleeping before its reply, or it would hang.
TEST(Device, StopEndsIdleConnectionsAndStalledReplies) {
    Bed bed("127.0.0.10");
    ASSERT_TRUE(bed.started);
    RawClient idle(bed.addr, bed.dev.port());
    RawClient waiting(bed.addr, bed.dev.port());
    qvemu::Faults slow;
    slow.reply_delay_ms = 60000;
    bed.dev.set_faults(slow);
    std::string body = rawtest::client_encipher(rawtest::header_only(150, 1, 0), key());
    ASSERT_TRUE(waiting.send_request(rawtest::request_block({.host = bed.addr}, body.size()), body));
    // The request must have been read before stop() is called; otherwise there might be no delayed
    // reply to interrupt.
    ASSERT_TRUE(eventually([&] { return bed.dev.counters().requests_http == 1; }));
    auto t0 = std::chrono::steady_clock::now();
    bed.dev.stop();
    // The reply delay is 60 seconds, so ending within 30 proves that the wait was cut short, with
    // ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(idle.at_eof());
    EXPECT_TRUE(waiting.at_eof());
    // The listening socket is gone after stop(), so a new connection has to be refused.
    RawClient refused(bed.addr, bed.dev.port());
    EXPECT_FALSE(refused.connected());
}

TEST(Device, BindFailureIsReported) {
    qvemu::Device first("/tmp", "127.0.0.11", 0);
    ASSERT_TRUE(first.start());
    // Takes the port the first device was given, on the same address, so the bind is sure to
    // collide while the first is running.
    qvemu::Device second("/tmp", "127.0.0.11", first.port());
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.last_error().find("bind"), std::string::npos);
}

}  // namespace

// A bucket's folder: the root by default, a name inside it, or an absolute folder of its own (spaces that do
// not list inside each other).
TEST(Device, BucketFolders) {
    // The device is not started: bucket_root works on the path text, so these folders need not
    // exist.
    qvemu::Device dev("/srv/nas", "127.0.0.1", 0);
    dev.set_bucket_folder(1001, "hidden");
    dev.set_bucket_folder(100, "/srv/public");
    const struct {
        int32_t bucket;
        const char *folder;
    } cases[] = {{1042, "/srv/nas"}, {1001, "/srv/nas/hidden"}, {100, "/srv/public"}};
    // 1042 has no folder set and falls back to the root, "hidden" is joined to it as
    // /srv/nas/hidden, and /srv/public, being absolute, replaces it.
    for (const auto &c : cases) EXPECT_EQ(dev.bucket_root(c.bucket), c.folder) << c.bucket;
}
