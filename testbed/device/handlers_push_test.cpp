/*
 * Runs a real device on a loopback address and talks to it with a raw client, checking the 174
 * stream down to its chunks. Each test scripts the model, sends a request for a token, then
 * compares what arrived with the model's counters. Steps may be queued before the request, since a
 * script waits for its round, or during an open round to steer it.
 */
#include "handlers_push.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <string>
#include <thread>

#include "emu_test_util.h"
#include "raw_test_client.h"

namespace {

using emutest::Json;
using emutest::member;
using rawtest::BlockSpec;
using rawtest::RawClient;

constexpr int64_t kToken = 77;

// A 174 request as the client sends it: plain JSON, keep-alive.
bool send_push(RawClient &c, const std::string &addr, int64_t token) {
    BlockSpec spec;
    spec.keep_alive = true;
    spec.encrypt = false;
    spec.host = addr;
    const std::string body = rawtest::header_only(174, token, 0);
    return c.send_request(rawtest::request_block(spec, body.size()), body);
}

// Descends one key at a time: {"data", "status"} looks up "data" in `o`, then "status" in that
// result.
json_object *path(json_object *o, std::initializer_list<const char *> keys) {
    for (const char *k : keys) o = member(o, k);
    return o;
}

// `addr` is declared before `dev` because members are initialised in that order and `dev` is built
// from it. The device is stopped before its violations are read, and each one fails the test.
struct PushBed : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(dev.start()) << dev.last_error();
        model = qvemu::install_push_handler(dev);
    }
    void TearDown() override {
        dev.stop();
        for (const auto &v : dev.violations()) ADD_FAILURE() << v.what << "\n" << v.request;
    }
    const std::string addr = "127.0.0.41";
    qvemu::Device dev{"/tmp", addr, 0};
    std::shared_ptr<qvemu::PushModel> model;
};

TEST_F(PushBed, ScriptedChunksThenTheRoundEndsAndTheNextFollowsOnTheSameConnection) {
    // With keep-alives off, a slow run cannot slip an extra chunk in among the scripted ones.
    model->set_keepalive_ms(0);
    model->push(kToken, qvemu::PushStep::chunk(1, R"({"status":0,"device_name":"u/1"})", "sign-1"));
    model->push(kToken, qvemu::PushStep::raw("not json"));
    model->push(kToken, qvemu::PushStep::end_round());
    RawClient c(addr, dev.port());
    ASSERT_TRUE(send_push(c, addr, kToken));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r->has("Encrypt"));
    // Two chunks for three steps: ending the round sends only the terminator.
    ASSERT_EQ(r->chunks.size(), 2u);
    Json env(json_tokener_parse(r->chunks[0].c_str()));
    ASSERT_TRUE(env) << r->chunks[0];
    EXPECT_EQ(json_object_get_int(path(env.get(), {"header", "cmd"})), 174);
    EXPECT_EQ(json_object_get_int64(path(env.get(), {"header", "token"})), kToken);
    EXPECT_EQ(json_object_get_int(path(env.get(), {"data", "status"})), 1);
    // The USB status travels as a text holding JSON.
    EXPECT_STREQ(json_object_get_string(path(env.get(), {"data", "usbInfo", "usbValue"})),
                 R"({"status":0,"device_name":"u/1"})");
    EXPECT_STREQ(json_object_get_string(path(env.get(), {"data", "userdbInfo", "userdbValue"})), "sign-1");
    EXPECT_EQ(path(env.get(), {"data", "recentdbInfo"}), nullptr);
    EXPECT_EQ(r->chunks[1], "not json");

    // The next round: a keep-alive after the silence, then the device closes mid-round.
    model->set_keepalive_ms(50);
    ASSERT_TRUE(send_push(c, addr, kToken));
    auto head = c.read_frame();
    ASSERT_TRUE(head);
    EXPECT_NE(head->find("Transfer-Encoding: chunked"), std::string::npos);
    // Byte-by-byte reading stops exactly after the size line, leaving the chunk's body unread.
    std::string line;
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += c.read_n(1);
    // The size is hexadecimal and parsing stops at the CR, so "4b" means 75. Two more bytes are
    // read for the chunk's closing CRLF, then cut off.
    const size_t n = std::stoul(line, nullptr, 16);
    const std::string keepalive = c.read_n(n + 2).substr(0, n);
    Json k(json_tokener_parse(keepalive.c_str()));
    ASSERT_TRUE(k) << keepalive;
    EXPECT_EQ(json_object_object_length(member(k.get(), "data")), 0);
    // Pushed only once a keep-alive has arrived; queued earlier, it would be taken first and end
    // the round without one.
    model->push(kToken, qvemu::PushStep::close());
    std::string rest;
    // Reads to the end of the connection, passing over further keep-alives sent before the close
    // was taken. That is why their count is checked as at least 1.
    while (true) {
        std::string b = c.read_n(1);
        if (b.empty()) break;
        rest += b;
    }
    const qvemu::PushCounts counts = model->counts(kToken);
    EXPECT_EQ(counts.exchanges, 2u);
    EXPECT_EQ(counts.chunks, 2u);
    // Only the first round ended normally; the second is counted under `closed`.
    EXPECT_EQ(counts.rounds_ended, 1u);
    EXPECT_EQ(counts.closed, 1u);
    EXPECT_GE(counts.keepalives, 1u);
    EXPECT_EQ(dev.counters().requests_by_cmd[174], 2u);
}

TEST_F(PushBed, AClientThatLeavesEndsItsRound) {
    model->set_keepalive_ms(0);
    {
        RawClient c(addr, dev.port());
        ASSERT_TRUE(send_push(c, addr, kToken));
        // Waiting for the header frame proves the round has begun, so the later zero in
        // `open_rounds()` means it ended, not that it never started. The client then goes out of
        // scope and its connection closes.
        ASSERT_TRUE(c.read_frame());
    }
    // Polls for at most 2000 × 10 ms, about 20 seconds, and stops as soon as the round is over.
    for (int i = 0; i < 2000 && model->open_rounds() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(model->open_rounds(), 0);
    EXPECT_EQ(model->counts(kToken).client_left, 1u);
}

}  // namespace

// A device with a database sign opens every round of every session with it, for both databases, before
// anything scripted.
TEST_F(PushBed, ADatabaseSignOpensEveryRound) {
    model->set_keepalive_ms(0);
    model->set_database_sign("db-7");
    // Two tokens show that the sign belongs to the model and not to one session's script.
    for (const int64_t token : {kToken, kToken + 1}) {
        SCOPED_TRACE(token);
        // Lets `read_reply` finish. As this is the only scripted step, the single chunk received
        // must be the sign.
        model->push(token, qvemu::PushStep::end_round());
        RawClient c(addr, dev.port());
        ASSERT_TRUE(send_push(c, addr, token));
        auto r = c.read_reply();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->chunks.size(), 1u);
        Json env(json_tokener_parse(r->chunks[0].c_str()));
        ASSERT_TRUE(env) << r->chunks[0];
        EXPECT_EQ(json_object_get_int64(path(env.get(), {"header", "token"})), token);
        EXPECT_EQ(json_object_get_int(path(env.get(), {"data", "status"})), 1);
        EXPECT_STREQ(json_object_get_string(path(env.get(), {"data", "userdbInfo", "userdbValue"})), "db-7");
        EXPECT_STREQ(json_object_get_string(path(env.get(), {"data", "recentdbInfo", "recentdbValue"})),
                     "db-7");
        EXPECT_EQ(path(env.get(), {"data", "usbInfo"}), nullptr);
    }
}
