// Acknowledged channel messages between the library's device side and a scripted client that drops,
// duplicates and reorders from a seed: a thousand each way arrive once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_msgqueue.h"
#include "p2p/session/psl_session.h"
#include "scripted_peer.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

// The device listens under this UID and the search has to carry the same one.
constexpr const char *kUid = "QVTEST0000000000007G";
constexpr uint16_t kLanPort = 32761;
// These two words identify the client's session. The search that opens it and every message block
// sent later carry the same pair.
constexpr int64_t kA = 0x0badcafe, kB = 0x13572468;

class AckMessages : public ::testing::Test {
  protected:
    // Opens a session as a LAN client does: a search with mode 1 goes to the search port, the
    // answer's source address shows where the device can be reached, and a search with mode 2 sent
    // there completes the connection that PSL_Accept returns. If any step fails, the test body
    // does not run.
    void SetUp() override {
        if (const char *why = getenv("QV_NETNS_SKIP")) GTEST_SKIP() << why;
        PSL_Set_LanSearch_Port(kLanPort);
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Device_Listen(kUid), 0);
        const bed::Addr lan{{127, 0, 0, 1}, kLanPort};
        bed::Fields req = {{"UID", std::string(kUid)}, {"libraryVersion", int64_t{0x03010523}},
                           {"randomID", kA},           {"mac", kB},
                           {"mode", int64_t{1}},       {"extra", int64_t{0}}};
        client.send(lan, "MSG_LAN_SEARCH", "std", req);
        auto ans = client.recv(0x0602, 2000);
        ASSERT_TRUE(ans);
        device = ans->from;
        // Index 4 is the mode field of the list above; a field inserted before it would make this
        // line change the wrong one.
        req[4].second = int64_t{2};
        client.send(device, "MSG_LAN_SEARCH", "std", req);
        sid = PSL_Accept(3000);
        ASSERT_GE(sid, 0);
    }
    void TearDown() override { PSL_DeInitialize(); }

    // Sends one block, either a message (kind 0, with text) or an acknowledgement (kind 1, where
    // the number names the message received and there is no text). The number of a message stays
    // the same when it is resent, while the header's own counter grows with each packet and wraps
    // from 65535 to 0.
    void send_block(const char *form, int64_t seq, int kind, const std::string &text) {
        bed::Fields f = {{"msgSeq", seq}, {"randomID", kA}, {"kind", int64_t{kind}}, {"mac", kB}};
        if (kind == 0) f.push_back({"text", bed::Bytes(text.begin(), text.end())});
        f.push_back({"seq", int64_t{(headerSeq++) & 0xFFFF}});
        f.push_back({"sessionTag", int64_t{0}});
        f.push_back({"channel", int64_t{0}});
        f.push_back({"flags", int64_t{0x0e}});
        ASSERT_TRUE(client.send(device, "MSG_P2P_DATA_C", form, f));
    }

    ScriptedPeer client{"127.0.0.1"};
    bed::Addr device;
    int sid = -1;
    int headerSeq = 0;
};

// Builds a text that differs for each number and varies in length: 7 gives the prefix, "-7" and
// seven dots, 50 gives no dots. A swapped, repeated or cut message therefore shows in the
// comparison.
std::string text_of(const char *dir, int i) {
    return std::string(dir) + "-" + std::to_string(i) + std::string((size_t)(i % 50), '.');
}

TEST_F(AckMessages, AThousandEachWayArriveOnceInOrderThroughLossDuplicatesAndReordering) {
    constexpr int kCount = 1000;
    // A fixed seed repeats the sequence of random draws. Thread timing still varies, so two runs
    // need not lose the same packets.
    const unsigned seed = 20261211;
    printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return (int)(rng() % 100) < percent; };

    std::atomic<int> sentByDevice{0}, badSend{0};
    // A full queue is normal here, as the device sends faster than the lossy client acknowledges,
    // so the thread waits 2 ms and tries the same message again. Any other error is kept for the
    // check after the join.
    std::thread sender([&] {
        for (int i = 0; i < kCount; ++i) {
            const std::string t = text_of("d2c", i);
            int rc;
            while ((rc = PSL_Session_Channel_Send(sid, t.data(), (uint32_t)t.size(), 0)) ==
                   PSL_ERR_QUEUE_FULL)
                usleep(2000);
            if (rc != 0) {
                badSend = rc;
                return;
            }
            ++sentByDevice;
        }
    });
    std::vector<std::string> deviceGot;
    std::thread reader([&] {
        std::vector<char> buf(PSL_DATA_MAX);
        const auto end = Clock::now() + std::chrono::seconds(120);
        // A negative result, such as a read that timed out after 200 ms, is skipped and the read
        // repeated until all messages are there or two minutes have passed.
        while ((int)deviceGot.size() < kCount && Clock::now() < end) {
            const int n = PSL_Session_Read(sid, buf.data(), (int)buf.size(), 200, 0);
            if (n >= 0) deviceGot.emplace_back(buf.data(), (size_t)n);
        }
    });

    // The scripted client: a window of 20 messages resent every 50 ms until acknowledged.
    std::map<int, Clock::time_point> lastSent;
    std::set<int> acked;
    std::vector<int> held;  // sent after the next one: reordering
    int base = 0, expectFromDevice = 0;
    std::map<int, std::string> early;
    std::vector<std::string> clientGot;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while ((base < kCount || (int)clientGot.size() < kCount) && Clock::now() < end) {
        while (base < kCount && acked.count(base)) ++base;
        // The window starts at the lowest message not yet acknowledged: with base 5 and message 6
        // acknowledged, it covers 5 to 24 and skips 6.
        for (int s = base; s < base + 20 && s < kCount; ++s) {
            if (acked.count(s)) continue;
            auto it = lastSent.find(s);
            if (it != lastSent.end() && Clock::now() - it->second < std::chrono::milliseconds(50)) continue;
            // Noted before the draws below, so a message that is lost or held back also waits 50
            // ms before its next try.
            lastSent[s] = Clock::now();
            if (chance(10)) continue;  // lost
            if (chance(10)) {
                held.push_back(s);
                continue;
            }
            send_block("blocks16", s, 0, text_of("c2d", s));
            if (chance(10)) send_block("blocks16", s, 0, text_of("c2d", s));
            // Held messages go out behind a later one: if 7 is held and 8 is sent, the device sees
            // 8, then 7. If nothing later is left to send, 7 itself comes up again after 50 ms and
            // its held copy follows as a duplicate.
            for (int h : held) send_block("blocks16", h, 0, text_of("c2d", h));
            held.clear();
        }
        auto got = client.recv(0x0408, 5);
        if (!got || !(got->packet.header.flags & bed::kFlagForward)) continue;
        const bed::Fields f = fields_of(got->packet);
        const int seq = (int)num(f, "msgSeq");
        if (num(f, "kind") == 1) {
            acked.insert(seq);
            continue;
        }
        // Dropped before it is stored or acknowledged, so the message can arrive only if the
        // device sends it again.
        if (chance(10)) continue;  // the device's message lost on its way
        // A lower number is a duplicate and is not stored. Messages that come early wait in the
        // map: with 3 expected and 4 and 5 waiting, the arrival of 3 delivers all three and moves
        // the expected number to 6.
        if (seq >= expectFromDevice) {
            const bed::Bytes b = bytes(f, "text");
            early[seq] = std::string(b.begin(), b.end());
            while (early.count(expectFromDevice)) {
                clientGot.push_back(early[expectFromDevice]);
                early.erase(expectFromDevice++);
            }
        }
        // Duplicates are acknowledged too, since the first acknowledgement may have been the one
        // that was lost and the device would otherwise keep resending.
        if (!chance(10)) send_block("ack16", seq, 1, "");  // an acknowledgement may be lost as well
    }
    // Both threads must have ended before their results are read, because the vector filled by the
    // reader has no lock.
    sender.join();
    reader.join();
    EXPECT_EQ(badSend.load(), 0);
    ASSERT_EQ((int)deviceGot.size(), kCount);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(deviceGot[i], text_of("c2d", i)) << "at " << i;
    ASSERT_EQ((int)clientGot.size(), kCount);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(clientGot[i], text_of("d2c", i)) << "at " << i;
    // Nothing more arrives on the device's side: no duplicate was delivered.
    char extra[64];
    EXPECT_EQ(PSL_Session_Read(sid, extra, sizeof extra, 300, 0), PSL_ERR_TIMEOUT);
}

TEST_F(AckMessages, FullQueueAndFlushAreReported) {
    // The client acknowledges nothing: twenty wait, the next is refused.
    for (int i = 0; i < PSL_MSGQ_MAX; ++i) ASSERT_EQ(PSL_Session_Channel_Send(sid, "m", 1, 0), 0) << i;
    EXPECT_EQ(PSL_Session_Channel_Send(sid, "m", 1, 0), PSL_ERR_QUEUE_FULL);
    EXPECT_EQ(PSL_Session_Channel_Queue_Empty(sid, 0), 0);
    // Held so that the resend tick, which drops the flushed queue and opens it again, cannot come between
    // the flush and the refused send (on a loaded machine it did).
    psl_session_lock();
    const int flushed = PSL_Session_Channel_Queue_Flush(sid, 0);
    const int refused = PSL_Session_Channel_Send(sid, "m", 1, 0);
    psl_session_unlock();
    // Checked only after the unlock: a failed ASSERT leaves the function, and doing so earlier
    // would leave the session lock held.
    ASSERT_EQ(flushed, 0);
    EXPECT_EQ(refused, PSL_ERR_QUEUE_CLOSED);
    bool empty = false;
    // Waits up to 20 s, in steps of 10 ms, for the queue to be dropped and opened again. Only a
    // result of 1 counts as empty, so an error code does not end the wait.
    for (int i = 0; i < 2000 && !empty; ++i) {
        usleep(10000);
        empty = PSL_Session_Channel_Queue_Empty(sid, 0) == 1;
    }
    EXPECT_TRUE(empty);
    EXPECT_EQ(PSL_Session_Channel_Send(sid, "m", 1, 0), 0);
    // One byte over the limit is the smallest text that has to be refused.
    std::string big(PSL_MSG_TEXT_MAX + 1, 'b');
    EXPECT_EQ(PSL_Session_Channel_Send(sid, big.data(), (uint32_t)big.size(), 0), PSL_ERR_MSG_TOO_LONG);
}

TEST_F(AckMessages, ClosingAConnectedSessionSendsThreeCloses) {
    PSL_Session_Close(sid);
    // An exact count, so a fourth close within the half second fails the test just as a missing
    // one does.
    EXPECT_EQ(client.count(0x0418, 500), 3);
}

}  // namespace
