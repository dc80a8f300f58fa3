/*
 * Carries Ethernet frames between two packet sockets through a two-way Link, and builds the
 * namespaces and veth pairs that feed it. WireNetns::make comes first; splice then opens a socket
 * on each middle veth and hands both to a Wire, whose constructor starts run() on its own thread.
 * Each pass of run() sends the frames that are due, sleeps until the next release or arrival, then
 * offers what was read to the direction it came from. counters() and writeLog() reach the same
 * link from other threads, so they share m_ with run(), while the tallies are atomics.
 */
#include "linkemu_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif

namespace linkemu {

int openPacketSocket(const std::string &ifname, std::string *why) {
    // Shared error exit: writes the message while errno still belongs to the failed call, then
    // closes fd, since close could overwrite errno.
    auto fail = [&](const char *what, int fd) {
        if (why) *why = std::string(what) + " on " + ifname + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    };
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) return fail("socket(AF_PACKET)", -1);
    unsigned idx = if_nametoindex(ifname.c_str());
    if (!idx) return fail("if_nametoindex", fd);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = (int)idx;
    if (bind(fd, (sockaddr *)&sll, sizeof sll) != 0) return fail("bind", fd);
    packet_mreq mr{};
    mr.mr_ifindex = (int)idx;
    // Without promiscuous mode the interface would pass up only frames for its own address, but
    // these are addressed to the veth at the far end.
    mr.mr_type = PACKET_MR_PROMISC;
    if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0)
        return fail("promiscuous", fd);
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);  // older kernels: filtered below
    setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);  // says when a checksum is unfinished
    // 4 MiB each way, so bursts wait in the socket while the thread is busy. The FORCE variants go
    // past the system limit but need privilege; a refusal is ignored and leaves the default size.
    int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf);
    return fd;
}

bool setOffloads(const std::string &ifname, bool on, std::string *why) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why) *why = std::string("socket: ") + strerror(errno);
        return false;
    }
    bool ok = true;
    // Every command is tried, but only a refused checksum setting makes the result false; the
    // others are best effort.
    for (uint32_t cmd : {ETHTOOL_STXCSUM, ETHTOOL_SSG, ETHTOOL_STSO, ETHTOOL_SGSO, ETHTOOL_SGRO}) {
        ethtool_value ev{};
        ev.cmd = cmd;
        ev.data = on ? 1 : 0;
        ifreq ifr{};
        strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        ifr.ifr_data = (char *)&ev;
        if (ioctl(fd, SIOCETHTOOL, &ifr) != 0 && cmd == ETHTOOL_STXCSUM) {
            if (why)
                *why = "tx checksum offload " + std::string(on ? "on" : "off") + " on " + ifname + ": " +
                       strerror(errno);
            ok = false;
        }
    }
    close(fd);
    return ok;
}

bool offloadsOff(const std::string &ifname, std::string *why) {
    return setOffloads(ifname, false, why);
}

namespace {

// Adds big-endian 16-bit words to s without folding carries, so calls can be chained. An odd last
// byte counts as the high half of a word, so only the final piece may have odd length. An IPv4
// packet has at most 65535 bytes, about 32768 words, which cannot overflow 32 bits.
uint32_t sum16(const uint8_t *p, size_t n, uint32_t s) {
    for (; n > 1; p += 2, n -= 2) s += (uint32_t)(p[0] << 8 | p[1]);
    if (n) s += (uint32_t)(p[0] << 8);
    return s;
}

}  // namespace

bool finishChecksum(uint8_t *frame, size_t n) {
    if (n < 14 + 20 || frame[12] != 0x08 || frame[13] != 0x00) return false;  // IPv4 only
    uint8_t *ip = frame + 14;
    const size_t ihl = (size_t)(ip[0] & 0x0f) * 4;
    const size_t total = (size_t)(ip[2] << 8 | ip[3]);
    // The IP length, not n, bounds the sum: short Ethernet frames may carry padding after the
    // packet. A length reaching past the frame is refused before anything beyond it is read.
    if ((ip[0] >> 4) != 4 || ihl < 20 || total < ihl || 14 + total > n) return false;
    // The mask 0x3f covers the more-fragments bit and the upper offset bits but lets
    // don't-fragment (0x40) through.
    if ((ip[6] & 0x3f) != 0 || ip[7] != 0) return false;  // a fragment: not a whole segment
    const uint8_t proto = ip[9];
    const size_t at = proto == 6 ? 16 : proto == 17 ? 6 : 0;  // the checksum's offset in the header
    const size_t len = total - ihl;
    if (!at || len < at + 2) return false;
    uint8_t *l4 = ip + ihl;
    // The field must be zero while summing, or its old content would enter the result. Nothing is
    // written before this point, which keeps a refused frame untouched.
    l4[at] = l4[at + 1] = 0;
    uint32_t s = sum16(ip + 12, 8, 0) + proto + (uint32_t)len;  // pseudo-header
    s = sum16(l4, len, s);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    uint16_t sum = (uint16_t)~s;
    if (sum == 0 && proto == 17) sum = 0xffff;  // zero means "no checksum" in UDP
    l4[at] = (uint8_t)(sum >> 8);
    l4[at + 1] = (uint8_t)sum;
    return true;
}

Wire::Wire(int fdA, int fdB, uint64_t seed, const Profile &ab, const Profile &ba)
    : fd_{fdA, fdB}, link_(seed, ab, ba) {
    // The pipe has to exist before the thread starts, because run() polls its read end.
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

Wire::~Wire() {
    if (wake_[1] >= 0) {
        char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    // Join before closing: the thread may still be polling or sending on these descriptors, and a
    // closed number could be reused elsewhere in the process.
    thread_.join();
    for (int fd : {fd_[0], fd_[1], wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

// Reads the CPU clock of the emulator's thread from the caller's thread; 0 if the clock can't be
// had.
double Wire::cpuSeconds() {
    clockid_t id;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &id) != 0 || clock_gettime(id, &t) != 0) return 0;
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

Counters Wire::counters(int dir) {
    std::lock_guard<std::mutex> l(m_);
    // The mask keeps the index in range: 2 reads direction 0, 3 reads direction 1.
    return link_.dir[dir & 1].counters();
}

void Wire::writeLog(FILE *f) {
    // Held for the whole write, so both sections show the same moment. Meanwhile run() can't
    // release or offer frames, and arrivals wait in the socket buffers.
    std::lock_guard<std::mutex> l(m_);
    fprintf(f, "# %s\n# a>b\n", link_.banner().c_str());
    link_.dir[0].writeLog(f);
    fprintf(f, "# b>a\n");
    link_.dir[1].writeLog(f);
}

void Wire::run() {
    pthread_setname_np(pthread_self(), "linkemu_wire");
    std::vector<uint8_t> buf(65536);
    for (;;) {
        uint64_t next = UINT64_MAX;
        {
            std::lock_guard<std::mutex> l(m_);
            const uint64_t now = monoUs();
            for (int d = 0; d < 2; ++d) {
                // A frame in direction d was read on fd_[d], so it leaves on the other socket.
                // Everything due at now goes out before the next release time is asked for.
                Packet p;
                while (link_.dir[d].popDue(now, &p))
                    if (send(fd_[1 - d], p.bytes.data(), p.bytes.size(), 0) < 0) ++sendErrors_;
                next = std::min(next, link_.dir[d].nextReleaseUs());
            }
        }
        pollfd pf[3] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // With nothing queued the wait is one second; an arriving frame or the pipe ends it
        // sooner.
        timespec ts{1, 0}, *tp = &ts;
        if (next != UINT64_MAX) {
            // The clock is read again because the sends above took time. A release already past
            // gives a wait of 0, where plain unsigned subtraction would wrap to a huge one. A wait
            // of 1250000 us becomes 1 s and 250000000 ns.
            const uint64_t now = monoUs();
            const uint64_t wait = next > now ? next - now : 0;
            ts.tv_sec = (time_t)(wait / 1000000);
            ts.tv_nsec = (long)(wait % 1000000) * 1000;
        }
        if (ppoll(pf, 3, tp, nullptr) < 0 && errno != EINTR) return;
        // Any event on the pipe ends the thread; frames still queued in the link are not sent.
        if (pf[2].revents) return;
        for (int side = 0; side < 2; ++side) {
            if (!(pf[side].revents & POLLIN)) continue;
            // Empties the socket before moving on. The message header is rebuilt for each read
            // because recvmsg overwrites its name and control lengths.
            for (;;) {
                sockaddr_ll from{};
                iovec iov{buf.data(), buf.size()};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
                msghdr mh{};
                mh.msg_name = &from;
                mh.msg_namelen = sizeof from;
                mh.msg_iov = &iov;
                mh.msg_iovlen = 1;
                mh.msg_control = control;
                mh.msg_controllen = sizeof control;
                ssize_t n = recvmsg(fd_[side], &mh, MSG_DONTWAIT);
                if (n <= 0) break;
                // Does the filtering where PACKET_IGNORE_OUTGOING was refused: a frame leaving by
                // this interface must not enter the link as if it had arrived.
                if (from.sll_pkttype == PACKET_OUTGOING) continue;
                for (cmsghdr *cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm)) {
                    if (cm->cmsg_level != SOL_PACKET || cm->cmsg_type != PACKET_AUXDATA) continue;
                    tpacket_auxdata aux;
                    memcpy(&aux, CMSG_DATA(cm), sizeof aux);
                    if ((aux.tp_status & TP_STATUS_CSUMNOTREADY) && finishChecksum(buf.data(), (size_t)n))
                        ++checksumsFinished_;
                }
                if (n >= 14 && buf[12] == 0x08 && buf[13] == 0x06) {  // ARP: straight across
                    ++arp_;
                    // Sent at once without taking m_, so ARP never shows in the link's counters or
                    // uses up one of its decisions.
                    if (send(fd_[1 - side], buf.data(), (size_t)n, 0) < 0) ++sendErrors_;
                    continue;
                }
                // Locked per frame, after the read, so other threads get a turn. The link receives
                // its own copy, as buf is reused by the next read.
                std::lock_guard<std::mutex> l(m_);
                link_.dir[side].offer(std::vector<uint8_t>(buf.begin(), buf.begin() + n), monoUs());
            }
        }
    }
}

namespace {

std::atomic<int> g_netnsCount{0};

// Runs a shell command; false with its output in *why.
bool sh(const std::string &cmd, std::string *why) {
    // stderr is joined to stdout so that *why carries the command's own error message.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        if (why) *why = "popen failed";
        return false;
    }
    std::string out;
    char b[256];
    while (fgets(b, sizeof b, p)) out += b;
    int rc = pclose(p);
    if (rc != 0 && why) *why = cmd + ": " + out;
    return rc == 0;
}

// "aa:bb:cc:dd:ee:ff" of ifname in the calling thread's namespace, or "".
std::string macOf(const char *ifname) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    std::string out;
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
        const unsigned char *m = (const unsigned char *)ifr.ifr_hwaddr.sa_data;
        char b[18];
        snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        out = b;
    }
    close(fd);
    return out;
}

}  // namespace

std::unique_ptr<WireNetns> WireNetns::make(std::string *why) {
    if (geteuid() != 0) {
        if (why) *why = "wire mode needs root (network namespaces, veths, AF_PACKET)";
        return nullptr;
    }
    std::unique_ptr<WireNetns> n(new WireNetns);
    // The pid separates processes and the counter separates objects within one: pid 1234 gives
    // lemu1234_0a, lemu1234_0emu and lemu1234_0b first, then lemu1234_1a.
    const std::string p = "lemu" + std::to_string(getpid()) + "_" + std::to_string(g_netnsCount++);
    n->a_ = p + "a";
    n->e_ = p + "emu";
    n->b_ = p + "b";
    // Runs before the veths exist; the "default" setting is what interfaces created later start
    // with.
    const std::string v6off =
        "sh -c 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; "
        "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6' ";
    const std::vector<std::string> cmds = {
        "ip netns add " + n->a_,
        "ip netns add " + n->e_,
        "ip netns add " + n->b_,
        "ip netns exec " + n->a_ + " " + v6off,
        "ip netns exec " + n->e_ + " " + v6off,
        "ip netns exec " + n->b_ + " " + v6off,
        "ip -n " + n->a_ + " link add a0 type veth peer name ea netns " + n->e_,
        "ip -n " + n->b_ + " link add b0 type veth peer name eb netns " + n->e_,
        "ip -n " + n->a_ + " addr add " + kAddrA + "/24 dev a0",
        "ip -n " + n->b_ + " addr add " + kAddrB + "/24 dev b0",
    };
    for (const std::string &c : cmds)
        if (!sh(c, why)) return nullptr;  // the destructor removes what was made
    bool ok = true;
    std::string err;
    // The lambda updates ok while in() runs, and the && ok on the right reads it afterwards. So ok
    // turns false if the namespace can't be entered or if the offload call fails.
    ok = n->in('a', [&] { ok = offloadsOff("a0", &err) && ok; }) && ok;
    ok = n->in('b', [&] { ok = offloadsOff("b0", &err) && ok; }) && ok;
    if (!ok) {
        if (why) *why = err;
        return nullptr;
    }
    // Static neighbours: no ARP exchange to wait for (or to lose datagrams queued behind it under load).
    std::string macA, macB;
    n->in('a', [&] { macA = macOf("a0"); });
    n->in('b', [&] { macB = macOf("b0"); });
    if (macA.empty() || macB.empty()) {
        if (why) *why = "cannot read the veths' addresses";
        return nullptr;
    }
    const std::vector<std::string> up = {
        "ip -n " + n->a_ + " neigh replace " + kAddrB + " lladdr " + macB + " dev a0 nud permanent",
        "ip -n " + n->b_ + " neigh replace " + kAddrA + " lladdr " + macA + " dev b0 nud permanent",
        "ip -n " + n->a_ + " link set lo up",
        "ip -n " + n->a_ + " link set a0 up",
        "ip -n " + n->b_ + " link set lo up",
        "ip -n " + n->b_ + " link set b0 up",
        "ip -n " + n->e_ + " link set ea up",
        "ip -n " + n->e_ + " link set eb up",
    };
    for (const std::string &c : up)
        if (!sh(c, why)) return nullptr;
    return n;
}

// The names are set before the first command, so after a partial make all three deletions are
// tried, and one that fails is ignored.
WireNetns::~WireNetns() {
    for (const std::string *s : {&a_, &e_, &b_})
        if (!s->empty()) sh("ip netns del " + *s, nullptr);
}

const std::string &WireNetns::name(char which) const {
    return which == 'a' ? a_ : which == 'b' ? b_ : e_;
}

bool WireNetns::in(char which, const std::function<void()> &f) {
    // setns moves only the calling thread, so the way back is its own entry under thread-self,
    // opened before the move. If either open or the setns fails, f doesn't run.
    int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + name(which)).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (ok) {
        f();
        setns(self, CLONE_NEWNET);
    }
    if (self >= 0) close(self);
    if (target >= 0) close(target);
    return ok;
}

std::unique_ptr<Wire> WireNetns::splice(uint64_t seed, const Profile &ab, const Profile &ba,
                                        std::string *why) {
    int fa = -1, fb = -1;
    std::string err;
    // Both sockets stay bound to the emu namespace after the return, so the Wire's thread need not
    // enter it. An empty err below means the lambda never ran.
    in('e', [&] {
        fa = openPacketSocket("ea", &err);
        if (fa >= 0) fb = openPacketSocket("eb", &err);
    });
    if (fa < 0 || fb < 0) {
        if (fa >= 0) close(fa);
        if (why) *why = err.empty() ? "cannot enter the emu namespace" : err;
        return nullptr;
    }
    return std::make_unique<Wire>(fa, fb, seed, ab, ba);
}

}  // namespace linkemu
