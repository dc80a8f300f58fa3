// p2p-device-daemon: the SDK's device side in a process of its own (one library per process). It takes its
// UID, listens on the LAN, accepts every session and echoes what arrives on channels 0 and 31 (channel 0
// only with --one-channel); the text "CLOSE" makes it close the session. With --register 1 it also
// registers the UID with the servers and waits for their answer (status 3) before it says it is ready.
// Prints "ready <main port> <lan port>" (and " registered" with --register) once it listens; runs until
// SIGTERM or SIGINT.
// With --stream MODE each accepted session instead gets a reliable stream on channel 0 (RSC_Create with
// 30 s): "echo" writes back what it reads, "sink" reads and drops, "source" reads an 8-byte big-endian
// count and then sends that many bytes of the test pattern (stream_pattern.h). The stream is closed
// gracefully once the peer's end of data arrives, after a line "stream closed RC: sent N again N acks N"
// ("duplex": both ways at once, see serveDuplex)
// (the read result that ended it, data packets sent and sent again, acknowledgements sent).
//   p2p-device-daemon --uid UID [--lan-port P] [--timeout S] [--one-channel 1] [--register 1]
//                     [--stream echo|sink|source|duplex] [--tunnel 1 [--auth-result N]]
// --udp-port P fixes the library's main UDP port; --tcp-only 1 registers over TCP from the start; --async 1
// registers with PSL_Device_Register_Async and adds the states its callback heard to the ready line
// ("states 1,2,8").
// With --tunnel 1 it runs the tunnel's device side instead (registering with the servers): clients that
// authenticate reach the services on this namespace's 127.0.0.1; the authentication callback answers
// --auth-result N (default 0: accepted; negative: refused with that result).
// --cubic 1 gives the streams the cubic window of the protocol's reference sender (the device's own).
// --master HOST names the master the library resolves instead of the compiled-in loopback one (the NAT
// topology's servers live at 198.18.0.10). With --tunnel 1 --async 1 the UID is registered asynchronously
// first (its states on the ready line) and the tunnel's start then finds the registration in place.
// --day-ms D shortens the device's day to D ms (the daily refresh; the master query after it every D/4 ms).
// --hello plain hands the hello family and the keep-alives to plain_hello.h's handler, a device that speaks
// them without this library's additions (the ready line then ends "hello plain"); --hello library (the
// default) keeps the library's own.
// SIGUSR1 prints a line "state S refreshes N masters P opens N": the registration state (8 logged in),
// the daily refreshes so far, the last master restart's progress (2 connected) and the server connections
// opened over TCP.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/session/psl_channels.h"
#include "p2p/session/psl_device.h"
#include "p2p/session/psl_master.h"
#include "p2p/session/psl_packet.h"
#include "p2p/session/psl_private.h"
#include "p2p/session/psl_register.h"
#include "p2p/session/psl_settings.h"
#include "p2p/session/psl_tcplogin.h"
#include "p2p/session/psl_tcproute.h"
#include "p2p/stream/rsc_api.h"
#include "p2p/tunnel/tnl_api.h"
#include "plain_hello.h"
#include "stream_pattern.h"

namespace {

// Read by the echo threads too: a lock-free atomic, which a signal handler may also set.
std::atomic<bool> g_stop{false};
void on_signal(int) {
    g_stop = true;
}
std::atomic<bool> g_report{false};
void on_report(int) {
    g_report = true;
}

// --print-routes 1: each route a session takes, as the library reports it: "route SID KIND HOST PORT" (kind
// 0 LAN, 1 direct, 2 UDP relay, 3 TCP relay). Printed under the library's table lock: the reader must drain.
void printRoute(int sid, int kind, const char *host, uint16_t portNet) {
    printf("route %d %d %s %u\n", sid, kind, host ? host : "?", (unsigned)ntohs(portNet));
    fflush(stdout);
}

bool g_printRoutes = false;

// The daemon's own handlers, once the library has started: the plain hello family, the route lines.
void installHandlers(bool plain) {
    if (plain) qvtest::installPlainHello();
    if (g_printRoutes) PSL_Set_Route_Callback(printRoute);
}

// The status line SIGUSR1 asks for.
void reportIfAsked() {
    if (!g_report.exchange(false)) return;
    printf("state %d refreshes %d masters %d opens %d\n", _PSL_RegisterState(),
           _PSL_Register_DailyRefreshes(), _PSL_MasterTcpProgress(), _PSL_TcpLogin_OpensForTest());
    fflush(stdout);
}

// The readers of one accepted session (one per channel). The first to end (a read error such as the
// session timing out, the text "CLOSE", or the daemon's stop) ends the others; the last one out closes the
// session, so that its slot is free again and no reader is left on an id the table may hand out anew.
struct SessionReaders {
    int sid;
    std::atomic<int> left;
    std::atomic<bool> done{false};
};

void echo(std::shared_ptr<SessionReaders> s, int channel) {
    std::vector<uint8_t> buf(PSL_DATA_MAX);
    while (!g_stop && !s->done) {
        const int n = PSL_Session_Read(s->sid, buf.data(), (int)buf.size(), 200, channel);
        if (n == PSL_ERR_TIMEOUT) continue;
        if (n < 0 || (n == 5 && memcmp(buf.data(), "CLOSE", 5) == 0)) break;
        PSL_Session_Write(s->sid, buf.data(), (uint32_t)n, channel);
    }
    s->done = true;
    if (s->left.fetch_sub(1) == 1) PSL_Session_Close(s->sid);
}

// The stream mode of one session: open channel 0, serve it, close it.
void serveStream(int sid, const std::string &mode) {
    const int id = RSC_Create(sid, 30000, 0);
    if (id < 0) {
        fprintf(stderr, "p2p-device-daemon: RSC_Create: %d\n", id);
        return;
    }
    std::vector<uint8_t> buf(1 << 16);
    int rc = 0;
    uint8_t count[8];
    size_t have = 0;
    while (!g_stop) {
        const int n = RSC_Read(id, buf.data(), (int)buf.size(), 200);
        if (n == RSC_ERR_TIMEOUT) continue;
        if (n < 0) {
            rc = n;
            break;
        }
        if (mode == "echo") {
            if (RSC_Write(id, buf.data(), n) != n || RSC_Flush(id) != 0) break;
        } else if (mode == "source" && have < sizeof count) {
            for (int k = 0; k < n && have < sizeof count; ++k) count[have++] = buf[(size_t)k];
            if (have < sizeof count) continue;
            uint64_t left = 0;
            for (uint8_t b : count) left = left << 8 | b;
            for (uint64_t off = 0; left > 0 && !g_stop;) {
                const size_t k = (size_t)std::min<uint64_t>(left, buf.size());
                qvtest::fillPattern(off, buf.data(), k);
                if (RSC_Write(id, buf.data(), (int)k) != (int)k) break;
                off += k;
                left -= k;
            }
            RSC_Flush(id);
        }
    }
    RSCTestCounters k{};
    rsc_Test_Counters(id, &k);
    printf("stream closed %d: sent %llu again %llu acks %llu\n", rc, (unsigned long long)k.dataSent,
           (unsigned long long)k.retransmitted, (unsigned long long)k.acksSent);
    fflush(stdout);
    if (rc == RSC_ERR_END_OF_DATA)
        RSC_Destroy(id);
    else
        RSC_Abort(id);
}

// The duplex mode of one session: channel 0's stream sends the device's pattern (from kDevicePatternBase)
// without end while it reads and checks the client's (from 0): after each MiB read a line "duplex SID:
// received N bad B" (B the offset of the first byte that was not the client's, -1 when none), and once the
// stream ends "duplex SID closed RC: received N bad B".
void serveDuplex(int sid) {
    const int id = RSC_Create(sid, 30000, 0);
    if (id < 0) {
        printf("duplex open %d\n", id);
        fflush(stdout);
        return;
    }
    std::atomic<bool> done{false};
    std::thread writer([id, &done] {
        std::vector<uint8_t> out(1 << 15);
        for (uint64_t off = 0; !done && !g_stop; off += out.size()) {
            qvtest::fillPattern(qvtest::kDevicePatternBase + off, out.data(), out.size());
            if (RSC_Write(id, out.data(), (int)out.size()) != (int)out.size()) break;
        }
    });
    std::vector<uint8_t> buf(1 << 16);
    uint64_t got = 0;
    long long bad = -1;
    int rc = 0;
    int quiet = 0;
    while (!g_stop) {
        const int n = RSC_Read(id, buf.data(), (int)buf.size(), 200);
        if (n == RSC_ERR_TIMEOUT) {
            // Every 10 s without data: the session as the library sees it (for a test that waits on it).
            if (++quiet % 50 == 0) {
                PSLSessionInfo info{};
                info.size = sizeof info;
                const int rc = PSL_Session_Check_Ex(sid, &info);
                printf("quiet %d: %d s, check %d mode %d relay %s:%u rx %u silence %d\n", sid, quiet / 5, rc,
                       info.mode, info.relayIP, info.relayPort, info.rxPackets,
                       PSL_Private_Get_Silence(sid, PSL_PRIVATE_MAGIC, 0));
                fflush(stdout);
            }
            continue;
        }
        quiet = 0;
        if (n < 0) {
            rc = n;
            break;
        }
        const size_t k = qvtest::checkPattern(got, buf.data(), (size_t)n);
        if (k != (size_t)n && bad < 0) bad = (long long)(got + k);
        const uint64_t before = got;
        got += (uint64_t)n;
        if (before >> 20 != got >> 20) {
            printf("duplex %d: received %llu bad %lld\n", sid, (unsigned long long)got, bad);
            fflush(stdout);
        }
    }
    done = true;
    RSC_Abort(id);
    writer.join();
    printf("duplex %d closed %d: received %llu bad %lld\n", sid, rc, (unsigned long long)got, bad);
    fflush(stdout);
}

// The asynchronous registration's states, in the order heard.
std::mutex g_statesMu;
std::string g_states;
void onRegisterState(int state, int error, void *) {
    std::lock_guard<std::mutex> lk(g_statesMu);
    if (!g_states.empty()) g_states += ",";
    g_states += std::to_string(state);
    if (error) g_states += "/" + std::to_string(error);
}

// After a registration: 0 once a server answered the login (status 3), else the last error (or -13).
int waitLoggedIn(int limitMs = 20000) {
    PSLStatusSummary s{};
    for (int waited = 0; waited < limitMs && !g_stop; waited += 50) {
        PSL_Get_Status_Summary(&s);
        if (s.status == 3) return 0;
        usleep(50000);
    }
    return s.error ? s.error : PSL_ERR_TIMEOUT;
}

// The tunnel mode, self-contained: the device side of the tunnel until a stop signal.
int g_authResult = 0;
int judgeAuth(const TunnelServerAuthInfo *, void *) {
    return g_authResult;
}

int runTunnel(const std::string &uid, int lanPort, int timeout, bool async, uint32_t dayMs, bool plain) {
    PSL_Set_LanSearch_Port((uint32_t)lanPort);
    int rc = PeerTunnelServer_Initialize(4);
    if (rc == 0) installHandlers(plain);
    if (dayMs) _PSL_Register_SetDayForTest(dayMs, dayMs / 4);
    // Asynchronously first: the tunnel's own registration then finds the group and the server connection.
    if (rc == 0 && async)
        rc = PSL_Device_Register_Async(uid.c_str(), nullptr, nullptr, onRegisterState, nullptr);
    if (rc == 0 && async) rc = waitLoggedIn(90000);
    // A login may be answered before the registration's worker has added the device tasks and ended.
    for (int waited = 0; rc == 0 && async && _PSL_RegistrationRunning() && waited < 30000; waited += 50)
        usleep(50000);
    if (rc == 0) {
        PeerTunnelServer_SetAuthCallback(judgeAuth, nullptr);
        rc = PeerTunnelServer_Start(uid.c_str());
    }
    if (rc == 0) rc = waitLoggedIn();
    if (rc != 0) {
        fprintf(stderr, "p2p-device-daemon: tunnel start failed: %d\n", rc);
        PeerTunnelServer_Stop();
        PeerTunnelServer_DeInitialize();
        return 1;
    }
    if (timeout > 0) PSL_Set_Session_Timeout(timeout);
    std::string states;
    if (async) {
        std::lock_guard<std::mutex> lk(g_statesMu);
        states = " states " + g_states;
    }
    printf("ready %u %d registered tunnel%s%s\n", ntohs(_PSL_MainPort()), lanPort, states.c_str(),
           plain ? " hello plain" : "");
    fflush(stdout);
    while (!g_stop) {
        reportIfAsked();
        usleep(50000);
    }
    PeerTunnelServer_Stop();
    PeerTunnelServer_DeInitialize();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string uid;
    int lanPort = PSL_DEFAULT_LAN_PORT, timeout = 0, udpPort = 0;
    uint32_t dayMs = 0;
    bool oneChannel = false, registerUid = false, tunnel = false, tcpOnly = false, async = false,
         plain = false;
    std::string stream;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--uid") {
            uid = argv[i + 1];
        } else if (a == "--lan-port") {
            lanPort = atoi(argv[i + 1]);
        } else if (a == "--one-channel") {
            oneChannel = atoi(argv[i + 1]) != 0;
        } else if (a == "--register") {
            registerUid = atoi(argv[i + 1]) != 0;
        } else if (a == "--stream") {
            stream = argv[i + 1];
            if (stream != "echo" && stream != "sink" && stream != "source" && stream != "duplex") {
                fprintf(stderr, "p2p-device-daemon: unknown stream mode %s\n", argv[i + 1]);
                return 2;
            }
        } else if (a == "--tunnel") {
            tunnel = atoi(argv[i + 1]) != 0;
        } else if (a == "--auth-result") {
            g_authResult = atoi(argv[i + 1]);
        } else if (a == "--udp-port") {
            udpPort = atoi(argv[i + 1]);
        } else if (a == "--tcp-only") {
            tcpOnly = atoi(argv[i + 1]) != 0;
        } else if (a == "--async") {
            async = atoi(argv[i + 1]) != 0;
        } else if (a == "--master") {
            _PSL_Master_SetHostsForTest(argv[i + 1], nullptr);
        } else if (a == "--day-ms") {
            dayMs = (uint32_t)strtoul(argv[i + 1], nullptr, 10);
        } else if (a == "--timeout") {
            timeout = atoi(argv[i + 1]);
        } else if (a == "--print-routes") {
            g_printRoutes = atoi(argv[i + 1]) != 0;
        } else if (a == "--hello") {
            plain = std::string(argv[i + 1]) == "plain";
            if (!plain && std::string(argv[i + 1]) != "library") {
                fprintf(stderr, "p2p-device-daemon: --hello is plain or library\n");
                return 2;
            }
        } else if (a == "--cubic") {
            rsc_Test_SetCubic(atoi(argv[i + 1]) != 0);
        } else {
            fprintf(stderr, "p2p-device-daemon: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (uid.empty()) {
        fprintf(
            stderr,
            "usage: p2p-device-daemon --uid UID [--lan-port P] [--timeout S] [--one-channel 1] "
            "[--register 1] [--async 1] [--stream echo|sink|source|duplex] [--tunnel 1 [--auth-result N]] "
            "[--master HOST] "
            "[--day-ms D] [--hello plain|library] [--print-routes 1]\n");
        return 2;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGUSR1, on_report);
    signal(SIGPIPE, SIG_IGN);
    if (tunnel) return runTunnel(uid, lanPort, timeout, async, dayMs, plain);
    PSL_Set_LanSearch_Port((uint32_t)lanPort);
    int rc = PSL_Initialize((uint16_t)udpPort);
    if (rc == 0) installHandlers(plain);
    if (dayMs) _PSL_Register_SetDayForTest(dayMs, dayMs / 4);
    if (rc == 0 && tcpOnly) rc = PSL_Set_TCP_Only();
    // Registration listens on the LAN as well.
    if (rc == 0 && registerUid && async)
        rc = PSL_Device_Register_Async(uid.c_str(), nullptr, nullptr, onRegisterState, nullptr);
    else if (rc == 0)
        rc =
            registerUid ? PSL_Device_Register(uid.c_str(), nullptr, nullptr) : PSL_Device_Listen(uid.c_str());
    if (rc == 0 && registerUid) rc = waitLoggedIn(async ? 90000 : 20000);
    if (rc == 0 && !stream.empty()) rc = RSC_Initialize() > 0 ? 0 : -1;
    if (rc != 0) {
        fprintf(stderr, "p2p-device-daemon: start failed: %d\n", rc);
        PSL_DeInitialize();
        return 1;
    }
    if (timeout > 0) PSL_Set_Session_Timeout(timeout);
    std::string states;
    if (async) {
        std::lock_guard<std::mutex> lk(g_statesMu);
        states = " states " + g_states;
    }
    printf("ready %u %d%s%s%s\n", ntohs(_PSL_MainPort()), lanPort, registerUid ? " registered" : "",
           states.c_str(), plain ? " hello plain" : "");
    fflush(stdout);
    std::vector<std::thread> workers;
    while (!g_stop) {
        reportIfAsked();
        const int sid = PSL_Accept(200);
        if (sid < 0) continue;
        if (stream == "duplex") {
            workers.emplace_back(serveDuplex, sid);
            continue;
        }
        if (!stream.empty()) {
            workers.emplace_back(serveStream, sid, stream);
            continue;
        }
        auto readers = std::make_shared<SessionReaders>();
        readers->sid = sid;
        readers->left = oneChannel ? 1 : 2;
        if (!oneChannel) PSL_Session_Channel_ON(sid, 31);
        workers.emplace_back(echo, readers, 0);
        if (!oneChannel) workers.emplace_back(echo, readers, 31);
    }
    for (std::thread &t : workers) t.join();
    if (!stream.empty()) RSC_DeInitialize();
    PSL_DeInitialize();
    return 0;
}
