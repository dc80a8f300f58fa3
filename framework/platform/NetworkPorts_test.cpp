#include "platform/NetworkPorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace {

// A socket of `type` bound to `port` of 127.0.0.1 (0: a free one; a stream listens, with address reuse as
// servers bind), and the port it has.
int bound(int type, uint16_t *port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0 && type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// In a process of its own (the release reaches every socket of the process): what went wrong, or "".
std::string releaseAndLook() {
    uint16_t udpPort = 0, tcpPort = 0;
    const int udp = bound(SOCK_DGRAM, &udpPort);
    const int listener = bound(SOCK_STREAM, &tcpPort);
    if (udp < 0 || listener < 0) return "no socket to release";
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(tcpPort);
    if (::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return "no connection";
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int pair[2];
    if (accepted < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "no pair";
    // A thread waiting on the UDP port, as discovery's listener does.
    auto reader = std::async(std::launch::async, [udp] {
        char b[16];
        return ::recv(udp, b, sizeof b, 0);
    });

    // Taken until then.
    uint16_t taken = udpPort;
    if (bound(SOCK_DGRAM, &taken) >= 0) return "the UDP port could be bound twice";
    taken = tcpPort;
    if (bound(SOCK_STREAM, &taken) >= 0) return "the TCP port could be bound twice";

    const int released = plat::releaseNetworkPorts();
    if (released != 2)
        return "released " + std::to_string(released) + " sockets, not the UDP one and the listener";
    if (reader.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return "the waiting reader slept on";
    // Both ports are free for another socket at once (the TCP one while the connection it took still stands).
    uint16_t again = udpPort;
    const int udp2 = bound(SOCK_DGRAM, &again);
    if (udp2 < 0) return "the UDP port is still taken";
    again = tcpPort;
    const int listener2 = bound(SOCK_STREAM, &again);
    if (listener2 < 0) return "the TCP port is still taken";
    // The old numbers stay taken, by no socket: nothing new can land on them under a thread that holds one.
    if (isSocket(udp) || isSocket(listener) || ::fcntl(udp, F_GETFD) < 0 || ::fcntl(listener, F_GETFD) < 0)
        return "a released number is free or still a socket";
    // The connection and the local pair are left as they were.
    char c = 0;
    if (::send(client, "x", 1, MSG_NOSIGNAL) != 1 || ::recv(accepted, &c, 1, 0) != 1 || c != 'x')
        return "the connection was touched";
    if (::write(pair[0], "y", 1) != 1 || ::read(pair[1], &c, 1) != 1 || c != 'y')
        return "the local pair was touched";
    return "";
}

}  // namespace

TEST(NetworkPorts, UdpAndListeningPortsAreFreeAtOnceWhileTheirNumbersStayTaken) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string wrong = releaseAndLook();
            std::fprintf(stderr, "%s\n", wrong.empty() ? "released" : wrong.c_str());
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "released");
}
