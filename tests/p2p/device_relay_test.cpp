// The library's device side in this process, registered with the test servers, and a scripted client
// (test-bed codec) that asks the servers for it: the relay's hello to the device in its short and long
// forms, and the login the device sends toward a guessed port when a server tells it where a client is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "lan_topology.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_register.h"
#include "scripted_peer.h"
#include "server_log.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTDRL00000000001";
const bed::Addr kS1{{127, 0, 0, 2}, 20001};

class DeviceRelay : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ownNamespaceMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(logDir_.make("/tmp/qv-p2pdevrelay"));
        ASSERT_TRUE(servers.start({QV_P2P_SERVERS, "--log", logDir_.log})) << "p2p-servers did not start";
        PSL_Set_Max_Sessions(2);  // a small table, filled by hand where a case wants it full
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Device_Register(kUid, nullptr, nullptr), 0);
        PSLStatusSummary s{};
        for (int i = 0; i < 200 && s.status != 3; ++i) {
            PSL_Get_Status_Summary(&s);
            if (s.status != 3) usleep(50000);
        }
        ASSERT_EQ(s.status, 3) << "the device did not log in";
    }
    void TearDown() override {
        PSL_DeInitialize();
        PSL_Set_Max_Sessions(PSL_DEFAULT_MAX_SESSIONS);
        servers.reap();
    }

    LogDir logDir_;
    Child servers;
};

// Frees every session of the table, then, for a full table, takes every slot.
void resetTable(bool full) {
    psl_session_lock();
    for (int i = 0; i < _PSL_MaxSessions(); ++i)
        if (_PSL_Session(i)->state.load() != PSL_STATE_FREE) _PSL_FreeSession(_PSL_Session(i));
    if (full)
        while (_PSL_AllocSession() >= 0) {
        }
    psl_session_unlock();
}

// The device's connecting sessions announced for its own UID.
int announced() {
    int n = 0;
    psl_session_lock();
    for (int i = 0; i < _PSL_MaxSessions(); ++i) {
        const PSLSessionRecord *r = _PSL_Session(i);
        n += r->state.load() == PSL_STATE_ALLOCATED && r->incoming == 1 && std::string(r->remoteUID) == kUid;
    }
    psl_session_unlock();
    return n;
}

// The relay greets the device before it grants: in the short form (an older client's 20-byte request draws a
// 20-byte hello, answered with 24) and in the long form (28, answered with 32). The device refuses only when
// no session can be made for the client (every slot in use), and the relay then refuses the client.
TEST_F(DeviceRelay, RelayHellosAreRefusedOnlyWhenTheTableIsFull) {
    struct Case {
        const char *form;  // of the client's request
        bool full;
        int64_t randomID;
        int32_t status;
        int answerBytes;
    } cases[] = {{"short20", true, 0, -1, 24},
                 {"short20", false, 0, 0, 24},
                 {"long32", true, 101, -1, 32},
                 {"long32", false, 102, 0, 32}};
    ScriptedPeer client{"127.0.0.1"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.form) + (c.full ? " full" : " free"));
        resetTable(c.full);
        const bed::Fields request{{"UID", std::string(kUid)}, {"randomID", c.randomID}, {"mac", int64_t{7}}};
        std::optional<Received> reply;
        for (int i = 0; i < 10 && !reply; ++i) {
            ASSERT_TRUE(client.send(kS1, "MSG_RELAY_REQUEST", c.form, request));
            reply = client.recv(0x0206, 500);
        }
        ASSERT_TRUE(reply) << "no answer from the relay";
        EXPECT_EQ(num(fields_of(reply->packet), "status"), c.status);
        // A short hello leaves the device waiting for the attach with a session for the client.
        if (std::string(c.form) == "short20") {
            EXPECT_EQ(announced(), c.full ? 0 : 1);
        }
    }
    int shortAnswers = 0, longAnswers = 0;
    for (const LogLine &l : readLog(logDir_.log)) {
        if (l.ep != "S1" || l.dir != "in" || l.msg != "MSG_SESSION_HELLO") continue;
        shortAnswers += l.bytes == 16 + 24;
        longAnswers += l.bytes == 16 + 32;
    }
    EXPECT_GE(shortAnswers, 2);
    EXPECT_GE(longAnswers, 2);
    resetTable(false);
}

// A server that tells the device where a client is (MSG_PEER_ADDRESS, drawn by the client's punch) also
// gets a login from the device at a guessed port of its host: the server's port + 1 and an offset below 300.
TEST_F(DeviceRelay, APeerAddressDrawsALoginToAGuessedPortOfTheServer) {
    std::vector<int> fds;
    std::vector<pollfd> polls;
    for (int port = kS1.port + 1; port <= kS1.port + 300; ++port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        bed::addr_to(bed::Addr{kS1.ip, static_cast<uint16_t>(port)}, sa);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << port;
        fds.push_back(fd);
        polls.push_back({fd, POLLIN, 0});
    }
    ScriptedPeer client{"127.0.0.1"};
    const std::vector<bed::Addr> locals(4);
    std::optional<bed::Packet> login;
    int at = 0;
    for (int round = 0; round < 10 && !login; ++round) {
        ASSERT_TRUE(client.send(kS1, "MSG_PUNCH", "punch96",
                                {{"UID", std::string(kUid)},
                                 {"localAddrs", locals},
                                 {"randomID", int64_t{0x1234}},
                                 {"mac", int64_t{0x5678}},
                                 {"natType", int64_t{2}}}));
        if (poll(polls.data(), polls.size(), 500) <= 0) continue;
        for (size_t i = 0; i < polls.size() && !login; ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            uint8_t buf[2048];
            const ssize_t n = recv(fds[i], buf, sizeof buf, 0);
            auto p = n > 0 ? bed::open_datagram({buf, static_cast<size_t>(n)}) : std::nullopt;
            if (p && p->header.type == 0x0105) {
                login = *p;
                at = kS1.port + 1 + static_cast<int>(i);
            }
        }
    }
    for (int fd : fds) close(fd);
    ASSERT_TRUE(login) << "no login reached a port above the server's";
    EXPECT_EQ(text(fields_of(*login), "UID"), kUid);
    printf("login probe at port %d\n", at);
}

}  // namespace
