// The library's device side on the LAN against a scripted client on real sockets (test-bed codec), in a
// network namespace of the test's own (scripts/netns-run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "p2p/platform/tnl_test_util.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_session.h"
#include "scripted_peer.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTEST0000000000001A";
constexpr uint16_t kLanPort = 32761;

int64_t ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class LanDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char *why = getenv("QV_NETNS_SKIP")) GTEST_SKIP() << why;
        PSL_Set_LanSearch_Port(kLanPort);
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Device_Listen(kUid), 0);
        lan = bed::Addr{{127, 0, 0, 1}, kLanPort};
        ASSERT_TRUE(client.ok());
    }
    void TearDown() override { PSL_DeInitialize(); }

    bed::Fields search(uint32_t mode, int64_t a, int64_t b) {
        return {{"UID", std::string(kUid)},
                {"libraryVersion", int64_t{0x03010523}},
                {"randomID", a},
                {"mac", b},
                {"mode", int64_t{mode}},
                {"extra", int64_t{0}}};
    }
    // Connect request and confirmation from the scripted client: the accepted session's id.
    int connect(ScriptedPeer &peer, int64_t a, int64_t b) {
        peer.send(lan, "MSG_LAN_SEARCH", "std", search(1, a, b));
        auto ans = peer.recv(0x0602, 2000);
        if (!ans) return -1000;
        device = ans->from;
        peer.send(ans->from, "MSG_LAN_SEARCH", "std", search(2, a, b));
        return PSL_Accept(3000);
    }
    bed::Fields data(int64_t a, int64_t b, int channel, const std::string &text, int seq = 0) {
        return {{"randomID", a},
                {"mac", b},
                {"data", bed::Bytes(text.begin(), text.end())},
                {"seq", int64_t{seq}},
                {"sessionTag", int64_t{a & 0xFFFF}},
                {"channel", int64_t{channel}},
                {"flags", int64_t{0x0a}}};
    }

    ScriptedPeer client{"127.0.0.1"};
    bed::Addr lan;
    bed::Addr device;
};

TEST_F(LanDevice, SearchesAreAnsweredWithTheUidFromTheMainSocket) {
    ASSERT_TRUE(client.send(lan, "MSG_LAN_SEARCH", "std", search(0, 0, 0)));
    auto ans = client.recv(0x0602, 2000);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->packet.header.length, 184);
    const bed::Fields f = fields_of(ans->packet);
    EXPECT_EQ(text(f, "UID"), kUid);
    EXPECT_EQ(num(f, "mode"), 0);
    EXPECT_EQ(num(f, "libraryVersion"), 0x03010523);
    EXPECT_EQ(ans->from.port, ntohs(_PSL_MainPort()));
    // The same answer once more, a few 10 ms ticks later, in case the first was lost.
    ans = client.recv(0x0602, 1000);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->packet.header.length, 184);
    EXPECT_EQ(client.count(0x0602, 300), 0);

    // An older client's 40-byte search gets the 168-byte answer with its own address in it.
    bed::Header h;
    h.type = 0x0601;
    h.route = 0x21;
    bed::Bytes payload(40, 0);
    memcpy(payload.data(), kUid, 20);
    client.send_raw(lan, bed::seal(bed::plain_packet(h, payload)));
    ans = client.recv(0x0602, 2000);
    ASSERT_TRUE(ans);
    ASSERT_EQ(ans->packet.header.length, 168);
    EXPECT_EQ(bed::field_value<bed::Addr>(fields_of(ans->packet), "addr"), client.self());
}

TEST_F(LanDevice, ConnectTokenMustMatchAndTheRequestBeWhole) {
    bed::Fields f = search(0, 0, 0);
    f.erase(f.begin() + 4);  // no mode field in the connect form
    f.pop_back();
    bool answered = false;
    // One of the fifteen tokens is the device's: only that one is answered.
    for (int token = 1; token <= 15; ++token) {
        bed::Fields g = f;
        g.push_back({"token", int64_t{token}});
        client.send(lan, "MSG_LAN_CONNECT", "std", g);
        if (client.recv(0x0602, 300)) {
            EXPECT_FALSE(answered) << "a second token was accepted: " << token;
            answered = true;
            client.count(0x0602, 300);  // its repeat
        }
    }
    EXPECT_TRUE(answered);
}

std::atomic<int> g_statusCalls{0};
std::atomic<int> g_lastStatus{0};
void on_status(int, int error) {
    ++g_statusCalls;
    g_lastStatus = error;
}

TEST_F(LanDevice, ConnectedClientIsAcceptedOnTheLanAndItsDataFlowsBothWays) {
    const int sid = connect(client, 0x1234abcd, 0x55667788);
    ASSERT_GE(sid, 0);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(info.mode, PSL_MODE_LAN);
    EXPECT_EQ(info.isIncoming, 1);
    EXPECT_STREQ(info.remoteIP, "127.0.0.1");
    EXPECT_EQ(info.remotePort, client.self().port);

    // Client to device, the session named by its words (the tag is not agreed yet).
    ASSERT_TRUE(client.send(device, "MSG_P2P_DATA_C", "ext", data(0x1234abcd, 0x55667788, 0, "hello")));
    char buf[PSL_DATA_MAX] = {};
    ASSERT_EQ(PSL_Session_Read(sid, buf, sizeof buf, 2000, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Device to client at the largest size.
    std::string big(PSL_DATA_MAX, 'x');
    ASSERT_EQ(PSL_Session_Write(sid, big.data(), (uint32_t)big.size(), 0), PSL_DATA_MAX);
    auto got = client.recv(0x0408, 2000);
    ASSERT_TRUE(got);
    const bed::Fields f = fields_of(got->packet);
    EXPECT_EQ(num(f, "randomID"), 0x1234abcd);
    EXPECT_EQ(bytes(f, "data").size(), (size_t)PSL_DATA_MAX);
    EXPECT_EQ(PSL_Session_Write(sid, big.data(), PSL_DATA_MAX + 1, 0), PSL_ERR_INVALID);

    // The peer's close: the status callback once, a waiting read at once.
    g_statusCalls = 0;
    ASSERT_EQ(PSL_Session_Set_Status_Callback(sid, on_status), 0);
    std::atomic<int> readResult{1};
    std::atomic<int64_t> readEnded{0};
    Clock::time_point sent;
    std::thread reader([&] {
        readResult = PSL_Session_Read(sid, buf, sizeof buf, 5000, 0);
        readEnded = ms_since(sent);
    });
    EXPECT_TRUE(tnltest::waitFor([] { return _PSL_ReaderWaiterCount() >= 1; }, 20000));  // the read waits
    sent = Clock::now();
    for (int i = 0; i < 3; ++i)
        client.send(device, "MSG_P2P_CLOSE_C", "ext",
                    {{"randomID", int64_t{0x1234abcd}},
                     {"mac", int64_t{0x55667788}},
                     {"sessionTag", int64_t{0}},
                     {"flags", int64_t{0x0a}}});
    reader.join();
    EXPECT_EQ(readResult.load(), PSL_ERR_CLOSED_BY_PEER);
    EXPECT_LT(readEnded.load(), 500);  // at once; the bound only absorbs a loaded machine
    printf("waiting read ended %lld ms after the close was sent\n", (long long)readEnded.load());
    EXPECT_EQ(g_statusCalls.load(), 1);
    EXPECT_EQ(g_lastStatus.load(), PSL_ERR_CLOSED_BY_PEER);
    PSL_Session_Close(sid);
}

// Plain data on the highest channel at the largest size, with a gap and a swap in the sender's numbers:
// each read reports its number and whether messages went missing before it.
TEST_F(LanDevice, ReadsReportSequenceAndLossOnTheLastChannelAtFullSize) {
    const int sid = connect(client, 0x600, 0x700);
    ASSERT_GE(sid, 0);
    ASSERT_EQ(PSL_Session_Channel_ON(sid, 31), 0);
    const std::string full(PSL_DATA_MAX, 'f');
    for (int seq : {0, 1, 3, 2}) {
        ASSERT_TRUE(client.send(device, "MSG_P2P_DATA_C", "ext", data(0x600, 0x700, 31, full, seq)));
        usleep(20000);  // kept in this order on the way
    }
    // One byte over the limit makes a datagram longer than the receive path takes: dropped.
    client.send(device, "MSG_P2P_DATA_C", "ext", data(0x600, 0x700, 31, full + "!", 4));
    struct Expect {
        uint16_t seq;
        uint8_t lost;
    } expect[] = {{0, 0}, {1, 0}, {3, 1}, {2, 1}};
    std::vector<char> buf(PSL_DATA_MAX + 8);
    for (const Expect &e : expect) {
        uint16_t seq = 99;
        uint8_t lost = 9;
        ASSERT_EQ(PSL_Session_Read_Seq(sid, buf.data(), (int)buf.size(), 2000, &seq, &lost, 31),
                  PSL_DATA_MAX);
        EXPECT_EQ(seq, e.seq);
        EXPECT_EQ(lost, e.lost) << "seq " << e.seq;
    }
    EXPECT_EQ(PSL_Session_Read(sid, buf.data(), (int)buf.size(), 300, 31), PSL_ERR_TIMEOUT);
    ASSERT_EQ(PSL_Session_Write(sid, full.data(), (uint32_t)full.size(), 31), PSL_DATA_MAX);
    auto got = client.recv(0x0408, 2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->packet.header.channel, 31);
}

TEST_F(LanDevice, FirstDataCompletesAClientWhoseConfirmationWasLost) {
    client.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x77, 0x88));
    auto ans = client.recv(0x0602, 2000);
    ASSERT_TRUE(ans);
    EXPECT_EQ(PSL_Accept(100), PSL_ERR_TIMEOUT);  // not yet a session
    client.send(ans->from, "MSG_P2P_DATA_C", "ext", data(0x77, 0x88, 0, "hi"));
    const int sid = PSL_Accept(3000);
    ASSERT_GE(sid, 0);
    char buf[16];
    EXPECT_EQ(PSL_Session_Read(sid, buf, sizeof buf, 2000, 0), 2);
}

// A client whose confirmation was lost is accepted by its first keep-alive, which answers the device's
// acceptance: the session's round trip runs from that answer to the keep-alive, and gives the retry delay.
// Later keep-alives answer nothing: the round trip stays.
TEST_F(LanDevice, KeepAliveThatAcceptsAClientMeasuresTheRoundTrip) {
    const auto t0 = Clock::now();
    client.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x91, 0x92));
    auto ans = client.recv(0x0602, 2000);
    ASSERT_TRUE(ans);
    const bed::Fields alive = {{"randomID", int64_t{0x91}},
                               {"mac", int64_t{0x92}},
                               {"sessionTag", int64_t{0}},
                               {"flags", int64_t{0x0a}}};
    client.send(ans->from, "MSG_P2P_ALIVE_C", "ext", alive);
    const int sid = PSL_Accept(3000);
    // The device answered after the request and heard the keep-alive. Its round trip is a difference of two
    // whole-ms clock readings, which can exceed the time between by up to 1 ms: the bound is rounded up.
    const int64_t bound =
        (std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() + 999) / 1000;
    ASSERT_GE(sid, 0);
    auto rtt = [sid] {
        psl_session_lock();
        const PSLSessionRecord *r = _PSL_Session(sid);
        const std::pair<int, int> v{r->rttValid, r->rttMs};
        psl_session_unlock();
        return v;
    };
    const auto first = rtt();
    EXPECT_EQ(first.first, 1);
    EXPECT_GE(first.second, 0);
    EXPECT_LE(first.second, bound);
    const int delay = PSL_Private_Get_RetryDelay(sid, PSL_PRIVATE_MAGIC, 0);
    EXPECT_EQ(delay, first.second > 1000 ? 500 : first.second < 3 ? 10 : first.second + 10);
    client.send(ans->from, "MSG_P2P_ALIVE_C", "ext", alive);
    client.send(ans->from, "MSG_P2P_DATA_C", "ext", data(0x91, 0x92, 0, "after"));
    char buf[16];
    ASSERT_EQ(PSL_Session_Read(sid, buf, sizeof buf, 2000, 0), 5);  // the keep-alive came first
    EXPECT_EQ(rtt(), first);
}

TEST_F(LanDevice, DataFromAnotherAddressDoesNotMoveTheRoute) {
    const int sid = connect(client, 0x4242, 0x4343);
    ASSERT_GE(sid, 0);
    ScriptedPeer spoof{"127.0.0.9"};
    spoof.send(device, "MSG_P2P_DATA_C", "ext", data(0x4242, 0x4343, 0, "spoof"));
    spoof.send(device, "MSG_P2P_ALIVE_C", "ext",
               {{"randomID", int64_t{0x4242}},
                {"mac", int64_t{0x4343}},
                {"sessionTag", int64_t{0}},
                {"flags", int64_t{0x0a}}});
    usleep(200000);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_STREQ(info.remoteIP, "127.0.0.1");
    EXPECT_EQ(info.remotePort, client.self().port);
    ASSERT_EQ(PSL_Session_Write(sid, "x", 1, 0), 1);
    EXPECT_TRUE(client.recv(0x0408, 2000));
    EXPECT_FALSE(spoof.recv(0x0408, 300));
}

// A forged connect request (the client never confirms) is answered for about a second, not for half a
// minute, and one source holds at most a few waiting records.
TEST_F(LanDevice, UnconfirmedConnectRequestsAreAnsweredBrieflyAndCappedPerSource) {
    const auto t0 = Clock::now();
    client.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x100, 0x200));
    int answers = 0;
    int64_t last = 0;
    while (ms_since(t0) < 3000) {
        if (auto a = client.recv(0x0602, 100)) {
            ++answers;
            last = ms_since(t0);
        }
    }
    EXPECT_GE(answers, 2);
    EXPECT_LE(answers, 15);
    EXPECT_LT(last, 1800);

    for (int i = 1; i < PSL_PENDING_PER_SOURCE; ++i)
        client.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x100 + i, 0x200));
    usleep(100000);
    ScriptedPeer drain{"127.0.0.1"};
    (void)drain;
    client.count(0x0602, 300);
    client.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x999, 0x200));
    bool full = false;
    for (int i = 0; i < 20 && !full; ++i) {
        auto a = client.recv(0x0602, 200);
        if (a && num(fields_of(a->packet), "randomID") == 0x999) {
            EXPECT_EQ(num(fields_of(a->packet), "mode"), PSL_LAN_ANSWER_FULL);
            full = true;
        }
    }
    EXPECT_TRUE(full);
    // Another source is not held back by the first.
    ScriptedPeer other{"127.0.0.5"};
    other.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x555, 0x200));
    auto a = other.recv(0x0602, 2000);
    ASSERT_TRUE(a);
    EXPECT_EQ(num(fields_of(a->packet), "mode"), PSL_LAN_ANSWER_ACCEPTED);
}

// A cancel that comes as soon as the wait is seen ends it, however short the wait has been running; several
// rounds, since a cancel lost just after the wait began left the waiter waiting for ever.
TEST_F(LanDevice, AcceptWaitsAloneTimesOutAndCanBeCancelled) {
    for (int round = 0; round < 50; ++round) {
        // The waiter retries while the test's own probe holds the wait for a moment.
        auto first = std::async(std::launch::async, [] {
            int r;
            while ((r = PSL_Accept(0)) == PSL_ERR_ACCEPT_WAITING) std::this_thread::yield();
            return r;
        });
        // Whatever fails below, the waiter is ended before the future's destructor waits for it.
        struct EndWaiter {
            std::future<int> &f;
            ~EndWaiter() {
                while (f.valid() && f.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                    PSL_Accept_Cancel();
            }
        } endWaiter{first};
        // Waiting is a state the library shows: a second wait is refused. The probe's own short waits hold
        // the state too; between them it steps aside, so that the waiter gets in however busy the machine.
        const auto guard = Clock::now() + std::chrono::seconds(60);
        int probe = PSL_Accept(1);
        while (probe != PSL_ERR_ACCEPT_WAITING && Clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            probe = PSL_Accept(1);
        }
        ASSERT_EQ(probe, PSL_ERR_ACCEPT_WAITING) << "round " << round;
        PSL_Accept_Cancel();
        const bool ended = first.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        ASSERT_TRUE(ended) << "the cancel was lost in round " << round;
        ASSERT_EQ(first.get(), PSL_ERR_ACCEPT_CANCELLED) << "round " << round;
    }

    const auto t0 = Clock::now();
    EXPECT_EQ(PSL_Accept(100), PSL_ERR_TIMEOUT);
    EXPECT_GE(ms_since(t0), 90);
    EXPECT_LT(ms_since(t0), 2000);
    int sid = 5;
    EXPECT_EQ(PSL_Accept_Poll(&sid), 0);
    EXPECT_EQ(sid, -1);
    EXPECT_EQ(PSL_Accept_Poll(nullptr), PSL_ERR_INVALID);
}

// The long hello exchange toward a client the device knows as pending: its hello is answered (after two
// decoys) and its acknowledgement connects the session, here on the direct route (loopback is not private).
TEST_F(LanDevice, LongHelloExchangeConnectsAPendingClient) {
    client.send(lan, "MSG_LAN_SEARCH", "std", search(1, 0x31, 0x32));
    auto ans = client.recv(0x0602, 2000);
    ASSERT_TRUE(ans);
    const bed::Fields hello = {{"UID", std::string(kUid)},
                               {"randomID", int64_t{0x31}},
                               {"mac", int64_t{0x32}},
                               {"extra", int64_t{0}},
                               {"routeFlags", int64_t{0}}};
    ASSERT_TRUE(client.send(ans->from, "MSG_P2P_HELLO", "long28", hello));
    auto decoy = client.recv(0xFFFF, 2000);
    ASSERT_TRUE(decoy);
    EXPECT_EQ(decoy->packet.header.length, 24);
    auto r = client.recv(0x0402, 2000);
    ASSERT_TRUE(r);
    const bed::Fields f = fields_of(r->packet);
    EXPECT_EQ(num(f, "randomID"), 0x31);
    EXPECT_EQ(num(f, "mac"), 0x32);
    EXPECT_EQ(PSL_Accept(100), PSL_ERR_TIMEOUT);  // a hello alone connects nothing
    bed::Fields ack = hello;
    ack.erase(ack.begin() + 3);
    ack.push_back({"seq", int64_t{0}});
    ASSERT_TRUE(client.send(ans->from, "MSG_P2P_HELLO_ACK", "long28", ack));
    const int sid = PSL_Accept(3000);
    ASSERT_GE(sid, 0);
    PSLSessionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_EQ(info.mode, PSL_MODE_P2P);
    // Once confirmed, a hello answer from elsewhere does not move the route.
    ScriptedPeer other{"127.0.0.7"};
    bed::Fields again = hello;
    again.erase(again.begin() + 3);
    other.send(ans->from, "MSG_P2P_HELLO_R", "long28", again);
    EXPECT_TRUE(other.recv(0x0404, 2000));  // answered
    ASSERT_EQ(PSL_Session_Check_Ex(sid, &info), 0);
    EXPECT_STREQ(info.remoteIP, "127.0.0.1");
}

// The short exchange: a hello answer naming the device's own UID and a tag opens an incoming session whose
// data then carries that tag.
TEST_F(LanDevice, ShortHelloAnswerOpensASessionNamedByItsTag) {
    ScriptedPeer peer{"127.0.0.1"};
    const bed::Addr mainAddr{{127, 0, 0, 1}, ntohs(_PSL_MainPort())};
    ASSERT_TRUE(peer.send(mainAddr, "MSG_P2P_HELLO_R", "short24",
                          {{"UID", std::string("QVTEST0000000000009Z")},
                           {"randomID", int64_t{0x2222}},
                           {"routeFlags", int64_t{0}}}));
    EXPECT_EQ(PSL_Accept(300), PSL_ERR_TIMEOUT);  // another UID: nothing
    ASSERT_TRUE(
        peer.send(mainAddr, "MSG_P2P_HELLO_R", "short24",
                  {{"UID", std::string(kUid)}, {"randomID", int64_t{0x2222}}, {"routeFlags", int64_t{0}}}));
    const int sid = PSL_Accept(3000);
    ASSERT_GE(sid, 0);
    ASSERT_TRUE(peer.send(mainAddr, "MSG_P2P_DATA_C", "noext",
                          {{"data", bed::Bytes{'t', 'a', 'g'}},
                           {"seq", int64_t{0}},
                           {"sessionTag", int64_t{0x2222}},
                           {"channel", int64_t{0}}}));
    char buf[16];
    EXPECT_EQ(PSL_Session_Read(sid, buf, sizeof buf, 2000, 0), 3);
    ASSERT_EQ(PSL_Session_Write(sid, "ok", 2, 0), 2);
    auto got = peer.recv(0x0408, 2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->packet.header.sessionTag, 0x2222);
    EXPECT_EQ(got->packet.header.flags & bed::kFlagSessionExt, 0);
}

TEST(LanDeviceTable, FullTableAnswersNoFreeSessionAndKeepsNoRecord) {
    if (const char *why = getenv("QV_NETNS_SKIP")) GTEST_SKIP() << why;
    const int before = PSL_Set_Max_Sessions(1);
    PSL_Set_LanSearch_Port(kLanPort);
    ASSERT_EQ(PSL_Initialize(0), 0);
    ASSERT_EQ(PSL_Device_Listen(kUid), 0);
    ASSERT_EQ(_PSL_AllocSession(), 0);  // the only record
    ScriptedPeer c{"127.0.0.1"};
    bed::Fields f = {{"UID", std::string(kUid)}, {"libraryVersion", int64_t{0x03010523}},
                     {"randomID", int64_t{1}},   {"mac", int64_t{2}},
                     {"mode", int64_t{1}},       {"extra", int64_t{0}}};
    c.send(bed::Addr{{127, 0, 0, 1}, kLanPort}, "MSG_LAN_SEARCH", "std", f);
    auto a = c.recv(0x0602, 2000);
    ASSERT_TRUE(a);
    EXPECT_EQ(num(fields_of(a->packet), "mode"), PSL_LAN_ANSWER_FULL);
    EXPECT_EQ(a->packet.header.routeFlags & 0x02, 0x02);
    psl_session_lock();
    EXPECT_EQ(_PSL_FindPendingByKey(1, 2, 0), -1);
    psl_session_unlock();
    EXPECT_EQ(c.count(0x0602, 400), 0);  // nothing repeated
    PSL_DeInitialize();
    PSL_Set_Max_Sessions(before);
}

}  // namespace

// Two readers on two channels of one session while the client interleaves its datagrams: one reader
// receives from the socket for both, and each gets all of its own in their order. Once both have returned,
// the socket is watched again with no reader present: data is queued and the peer's close is heard.
TEST_F(LanDevice, ReadersOfTwoChannelsGetTheirDataInOrderAndNothingWaitsForAReaderAfterwards) {
    const int sid = connect(client, 0x4100, 0x4200);
    ASSERT_GE(sid, 0);
    ASSERT_EQ(PSL_Session_Channel_ON(sid, 31), 0);
    constexpr int kEach = 300;
    std::vector<std::string> got[2];
    std::vector<int> lost[2];
    auto read = [&](int slot, int channel) {
        char buf[PSL_DATA_MAX];
        for (int i = 0; i < kEach; ++i) {
            uint16_t seq = 0;
            uint8_t gap = 0;
            const int n = PSL_Session_Read_Seq(sid, buf, sizeof buf, 10000, &seq, &gap, channel);
            if (n <= 0) break;
            got[slot].emplace_back(buf, (size_t)n);
            lost[slot].push_back(gap);
        }
    };
    std::thread r0(read, 0, 0), r31(read, 1, 31);
    usleep(50000);
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(client.send(device, "MSG_P2P_DATA_C", "ext",
                                data(0x4100, 0x4200, 0, "a" + std::to_string(i), i)));
        ASSERT_TRUE(client.send(device, "MSG_P2P_DATA_C", "ext",
                                data(0x4100, 0x4200, 31, "b" + std::to_string(i), i)));
        if (i % 50 == 49) usleep(10000);
    }
    r0.join();
    r31.join();
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_EQ(got[slot].size(), (size_t)kEach) << "channel " << (slot ? 31 : 0);
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(got[slot][(size_t)i], (slot ? "b" : "a") + std::to_string(i));
            EXPECT_EQ(lost[slot][(size_t)i], 0) << i;
        }
    }

    // No reader now: the datagram is queued all the same and read without waiting.
    ASSERT_TRUE(client.send(device, "MSG_P2P_DATA_C", "ext", data(0x4100, 0x4200, 0, "late", kEach)));
    char buf[PSL_DATA_MAX];
    int n = 0;
    for (int i = 0; i < 500 && (n = PSL_Session_Read(sid, buf, sizeof buf, 0, 0)) == 0; ++i) usleep(10000);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "late");

    g_statusCalls = 0;
    ASSERT_EQ(PSL_Session_Set_Status_Callback(sid, on_status), 0);
    client.send(device, "MSG_P2P_CLOSE_C", "ext",
                {{"randomID", int64_t{0x4100}},
                 {"mac", int64_t{0x4200}},
                 {"sessionTag", int64_t{0}},
                 {"flags", int64_t{0x0a}}});
    for (int i = 0; i < 500 && g_statusCalls.load() == 0; ++i) usleep(10000);
    EXPECT_EQ(g_statusCalls.load(), 1);
    EXPECT_EQ(g_lastStatus.load(), PSL_ERR_CLOSED_BY_PEER);
    PSL_Session_Close(sid);
}
