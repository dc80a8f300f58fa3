// A measurement, not a check: how often the program asks a device that is gone, or that cuts every reply,
// and what it costs meanwhile, from outside the retry's code. The emulator on 127.0.0.2 serves two folders
// of 300 small files each way; once both are under way it stops, and a listener on its address accepts
// every connection and closes it at once (a device gone, counted at the door); then a 64 KiB file each way
// whose every request the device cuts (the download's reply half-way, the upload's body dropped), counted
// by the device. Requests are printed minute by minute with the process's CPU a second, beside the same
// program idle for a minute first. ctest runs it as app_transfer_retry_measure (label slow); the minutes
// of each phase: QV_RETRY_MEASURE_MINUTES (default 3).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

#include "transfers/logic/QVTransferTaskJob.h"
#include "transfers/logic/transfer_queue_e2e_util.h"

using namespace transfertest;
using namespace queuee2e;

namespace {

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Accepts every connection on addr:port and closes it at once, counting them.
class CountingDoor {
  public:
    CountingDoor(const char *addr, uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_fd, 64) == 0;
        if (m_ok)
            m_thread = std::thread([this] {
                for (;;) {
                    const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) return;
                    ++m_count;
                    ::close(c);
                }
            });
    }
    ~CountingDoor() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable()) m_thread.join();
    }
    bool ok() const { return m_ok; }
    int count() const { return m_count.load(); }

  private:
    int m_fd = -1;
    bool m_ok = false;
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

class TransferRetryMeasure : public QueueOnEmulator {
  protected:
    static int minutes() {
        const int m = qEnvironmentVariableIntValue("QV_RETRY_MEASURE_MINUTES");
        return m > 0 ? m : 3;
    }
    // Runs main's event loop for `ms` (waiting, not spinning: its own CPU is what is measured), calling
    // `each` once a minute with the minute's number.
    static void runFor(int64_t ms, const std::function<void(int)> &each) {
        QEventLoop loop;
        QTimer minutes;
        int minute = 0;
        QObject::connect(&minutes, &QTimer::timeout, &loop, [&] { each(++minute); });
        minutes.start(60000);
        QTimer::singleShot(static_cast<int>(ms) + 100, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

TEST_F(TransferRetryMeasure, DISABLED_RequestsAndCpuWhileTheDeviceIsGoneOrCutsEveryReply) {
    const int64_t phaseMs = minutes() * 60000LL;
    // Idle: signed in, nothing moving.
    double cpu0 = processCpuSeconds();
    runFor(60000, [](int) {});
    const double idleCpu = (processCpuSeconds() - cpu0) / 60.0;
    std::printf("idle: %.4f s of CPU a second\n", idleCpu);

    // Gone, during two 300-file folders.
    for (int i = 0; i < 300; ++i) {
        writeRandom(devicePath(QStringLiteral("/share/down/f%1.bin").arg(i)), 2000 + i, i);
        writeRandom(local() + QStringLiteral("/up/f%1.bin").arg(i), 3000 + i, 1000 + i);
    }
    QDir().mkpath(devicePath("/share/in"));
    qvemu::Faults slow = device->dev.faults();
    slow.reply_delay_ms = 20;  // both folders still under way when the device goes
    device->dev.set_faults(slow);
    queue({deviceEntry("/share/down", true)}, 2, local() + "/dl");
    queue({localEntry(local() + "/up", true)}, 1, "/share/in");
    ASSERT_TRUE(spinUntil(
        [&] {
            return filesUnder(local() + "/dl/down").size() >= 20 &&
                   filesUnder(devicePath("/share/in/up")).size() >= 20;
        },
        300000));
    const uint16_t port = device->dev.port();
    device->dev.stop();
    {
        CountingDoor door(kDeviceAddr, port);
        ASSERT_TRUE(door.ok());
        cpu0 = processCpuSeconds();
        int last = 0;
        runFor(phaseMs, [&](int minute) {
            std::printf("gone, minute %d: %d connections (both tasks)\n", minute, door.count() - last);
            last = door.count();
        });
        std::printf("gone: %.4f s of CPU a second (%.2fx idle)\n",
                    (processCpuSeconds() - cpu0) / (phaseMs / 1000.0),
                    (processCpuSeconds() - cpu0) / (phaseMs / 1000.0) / std::max(idleCpu, 1e-6));
    }
    slow.reply_delay_ms = 0;
    device->dev.set_faults(slow);
    ASSERT_TRUE(device->dev.start()) << device->dev.last_error();
    m().startAllTransportTask();
    ASSERT_TRUE(spinUntil([&] { return m().rows(1).isEmpty() && m().rows(2).isEmpty(); }, 600000));
    m().clearAllSuccessTask();

    // Every request of one small file cut, each way.
    constexpr qint64 kSize = 64 * 1024;
    writeRandom(devicePath("/share/cut.bin"), kSize, 7);
    writeRandom(local() + "/cut-up.bin", kSize, 8);
    device->download->drop_after = kSize / 2;
    device->fail(107, "/share/in/cut-up.bin", Fault::Drop);
    queue({deviceEntry("/share/cut.bin")}, 2, local() + "/dl");
    queue({localEntry(local() + "/cut-up.bin")}, 1, "/share/in");
    cpu0 = processCpuSeconds();
    int down = 0, up = 0;
    runFor(phaseMs, [&](int minute) {
        const QStringList sent = device->sent();
        const int d = static_cast<int>(sent.count("106 /share/cut.bin")),
                  u = static_cast<int>(sent.count("107 /share/in/cut-up.bin"));
        std::printf("cut, minute %d: %d download requests, %d upload requests\n", minute, d - down, u - up);
        down = d;
        up = u;
    });
    std::printf("cut: %.4f s of CPU a second (%.2fx idle)\n",
                (processCpuSeconds() - cpu0) / (phaseMs / 1000.0),
                (processCpuSeconds() - cpu0) / (phaseMs / 1000.0) / std::max(idleCpu, 1e-6));
    device->download->drop_after = -1;
    clearFaults();
    // A file cut on every try fails after its tries, waiting for the user: Start all brings it back.
    for (const int64_t type : {1, 2}) m().startAllTransportTaskByType(type);
    ASSERT_TRUE(spinUntil([&] { return m().rows(1).isEmpty() && m().rows(2).isEmpty(); }, 300000));
    m().clearAllSuccessTask();
}

}  // namespace
