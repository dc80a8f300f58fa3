// A reliable stream through a relay that misbehaves (the test servers' --relay-faults): it sends packets back
// to their sender as the other side would get them, twice, out of order, cut short, and brings back old
// ones. The device daemon (--stream duplex) and this process send their own patterns at once and check what
// they read; halfway the servers are killed (SIGKILL) with data in flight both ways and started again at
// once, and the client connects anew while the device may still hold the old session under the relay's
// reused number. Whatever each side hands up is a prefix of what the other sent. The seeds are printed; a
// round is replayed with QV_RELAY_FAULT_SEED=N.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan_topology.h"
#include "p2p/session/psl_byuid.h"
#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_connect.h"
#include "p2p/session/psl_lan.h"
#include "p2p/session/psl_punch.h"
#include "p2p/session/psl_session.h"
#include "p2p/stream/rsc_api.h"
#include "server_log.h"
#include "stream_pattern.h"

namespace {

using namespace qvtest;
using Clock = std::chrono::steady_clock;

constexpr const char *kUid = "QVTESTRFL00000000001";
constexpr uint64_t kHalf = 3u << 20;  // what the client reads before the servers are killed, and after

std::string faultsOf(uint64_t seed) {
    return "seed=" + std::to_string(seed) + ",reflect=3,dup=2,reorder=3,cut=1,stale=2";
}

// One open stream of the client: its writer sends the client's pattern without end, the caller reads.
struct Duplex {
    int id = -1;
    std::atomic<bool> done{false};
    std::thread writer;
    uint64_t got = 0;
    long long bad = -1;

    void start(int stream) {
        id = stream;
        writer = std::thread([this] {
            std::vector<uint8_t> out(1 << 15);
            for (uint64_t off = 0; !done; off += out.size()) {
                fillPattern(off, out.data(), out.size());
                if (RSC_Write(id, out.data(), (int)out.size()) != (int)out.size()) break;
            }
        });
    }
    // Reads until `until` bytes came or the stream ends; false when it ended first, or stalled (nothing for
    // 30 s: a bound only, a moving stream brings something every few milliseconds).
    bool readUntil(uint64_t until) {
        std::vector<uint8_t> buf(1 << 16);
        auto lastByte = Clock::now();
        while (got < until) {
            const int n = RSC_Read(id, buf.data(), (int)buf.size(), 200);
            if (n == RSC_ERR_TIMEOUT && Clock::now() - lastByte > std::chrono::seconds(30)) return false;
            if (n == RSC_ERR_TIMEOUT) continue;
            if (n < 0) return false;
            lastByte = Clock::now();
            const size_t k = checkPattern(kDevicePatternBase + got, buf.data(), (size_t)n);
            if (k != (size_t)n && bad < 0) bad = (long long)(got + k);
            got += (uint64_t)n;
        }
        return true;
    }
    void stop() {
        done = true;
        RSC_Abort(id);
        if (writer.joinable()) writer.join();
    }
};

class RelayFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ownNamespaceMissing();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(logDir_.make("/tmp/qv-relayfaults"));
    }
    void TearDown() override {
        RSC_DeInitialize();
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
        for (const std::string &l : logs_) unlink(l.c_str());
    }
    bool startServers(uint64_t seed) {
        const std::string log = logDir_.dir + "/servers" + std::to_string(logs_.size()) + ".jsonl";
        logs_.push_back(log);
        return servers.start({QV_P2P_SERVERS, "--log", log, "--relay-faults", faultsOf(seed)});
    }
    // The relay's fault counts from the servers' logs (written as they stop).
    std::string faultLines() const {
        std::string all;
        for (const std::string &l : logs_) {
            std::ifstream in(l);
            for (std::string line; std::getline(in, line);)
                if (line.find("relay-faults") != std::string::npos) all += line + "\n";
        }
        return all;
    }
    int connect() {
        int sid = -1;
        for (int attempt = 0; attempt < 5 && sid < 0; ++attempt) sid = PSL_Connect_ByUID(kUid);
        return sid;
    }
    // The daemon's next "duplex" line, within waitMs ("" when none came); every line read is kept in
    // heard, for a failure to show.
    std::string deviceLine(int waitMs) {
        const auto t0 = Clock::now();
        while (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() < waitMs) {
            const std::string l = daemon.readLine(500);
            if (!l.empty()) heard += l + "\n";
            if (l.rfind("duplex", 0) == 0) return l;
        }
        return "";
    }
    std::string heard;

    LogDir logDir_;
    std::vector<std::string> logs_;
    Child servers, daemon;
};

// What a device's line says: its session, the bytes it took and the first that was not the client's.
struct DeviceLine {
    int sid = -1;
    bool closed = false;
    unsigned long long received = 0;
    long long bad = -2;
};
DeviceLine parseDevice(const std::string &l) {
    DeviceLine r;
    int rc = 0;
    if (sscanf(l.c_str(), "duplex %d: received %llu bad %lld", &r.sid, &r.received, &r.bad) != 3)
        r.closed = sscanf(l.c_str(), "duplex %d closed %d: received %llu bad %lld", &r.sid, &rc, &r.received,
                          &r.bad) == 4;
    return r;
}

TEST_F(RelayFaults, EachSideHandsUpOnlyWhatTheOtherSentAcrossAKilledRelay) {
    std::vector<uint64_t> seeds{11, 12, 13};
    if (const char *s = getenv("QV_RELAY_FAULT_SEED")) seeds = {std::strtoull(s, nullptr, 0)};
    for (const uint64_t seed : seeds) {
        SCOPED_TRACE("relay fault seed " + std::to_string(seed));
        for (const std::string &l : logs_) unlink(l.c_str());
        logs_.clear();
        heard.clear();
        printf("relay faults %s (replay: QV_RELAY_FAULT_SEED=%llu)\n", faultsOf(seed).c_str(),
               (unsigned long long)seed);
        fflush(stdout);
        ASSERT_TRUE(startServers(seed)) << "p2p-servers did not start";
        ASSERT_TRUE(daemon.start({QV_P2P_DAEMON, "--uid", kUid, "--register", "1", "--stream", "duplex"}))
            << "daemon did not register: " << daemon.line;
        ASSERT_EQ(PSL_Initialize(0), 0);
        ASSERT_EQ(PSL_Set_LanLookup_Time(0), 0);
        ASSERT_EQ(PSL_Set_Punch_Time(0), 0);  // the relay carries the sessions
        ASSERT_GT(RSC_Initialize(), 0);

        // First session: half the amount, then the servers die with data in flight both ways and come
        // back at once, counting their relay numbers from the start again.
        int sid = connect();
        ASSERT_GE(sid, 0) << "no session through the relay";
        int id = RSC_Create(sid, 30000, 0);
        ASSERT_GE(id, 0) << "no stream on the first session";
        Duplex first;
        first.start(id);
        const bool firstWhole = first.readUntil(kHalf);
        servers.kill_now(SIGKILL);
        servers.reap();
        ASSERT_TRUE(startServers(seed + 1000)) << "p2p-servers did not start again";
        first.stop();
        PSL_Session_Close(sid);
        EXPECT_TRUE(firstWhole) << "the first stream ended or stalled after " << first.got << " bytes";
        EXPECT_EQ(first.bad, -1) << "the client read bytes the device never sent, from offset " << first.bad;

        // Second session at once: as much again, every byte the device's.
        sid = connect();
        ASSERT_GE(sid, 0) << "no second session through the relay";
        id = RSC_Create(sid, 30000, 0);
        ASSERT_GE(id, 0) << "no stream on the second session";
        Duplex second;
        second.start(id);
        const bool secondWhole = second.readUntil(kHalf);
        second.stop();
        PSL_Session_Close(sid);
        EXPECT_TRUE(secondWhole) << "the second stream ended or stalled after " << second.got << " bytes";
        EXPECT_EQ(second.bad, -1) << "the client read bytes the device never sent, from offset "
                                  << second.bad;

        // The device's account of both sessions, each until it took a MiB or its stream ended: every byte
        // the client's. (A stream may take its session's minute to end when the relay lost the abort.)
        std::map<int, unsigned long long> took;
        std::set<int> done;
        while (done.size() < 2) {
            const std::string l = deviceLine(90000);
            ASSERT_FALSE(l.empty()) << "the device did not report both sessions; it said:\n" << heard;
            const DeviceLine d = parseDevice(l);
            EXPECT_EQ(d.bad, -1) << "the device read bytes the client never sent: " << l;
            took[d.sid] = std::max(took[d.sid], d.received);
            if (d.closed || d.received >= (1u << 20)) done.insert(d.sid);
        }
        for (const auto &[s, n] : took) {
            EXPECT_GT(n, 0u) << "device session " << s << " took nothing";
            printf("device session %d: %llu bytes, every one the client's\n", s, n);
        }
        RSC_DeInitialize();
        PSL_DeInitialize();
        daemon.reap();
        servers.reap();
        const std::string faults = faultLines();
        printf("%s", faults.c_str());
        EXPECT_NE(faults.find("\"reflected\":"), std::string::npos) << "the relay logged no faults";
        EXPECT_EQ(faults.find("\"reflected\":0,"), std::string::npos) << "a relay reflected nothing:\n"
                                                                      << faults;
        if (HasFailure()) return;
    }
}

}  // namespace
