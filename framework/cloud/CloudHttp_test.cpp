// The HTTPS transport's worker thread between requests.
#include "cloud/CloudHttp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <set>
#include <thread>

#include "cloud/cloud_test_util.h"
#include "test_util.h"

namespace {

std::set<pid_t> threadsNamed(const QString &name) {
    return fwtest::threadIdsNamed(name.toStdString());
}

// CPU time of a thread of this process, by its kernel id, in ms: the per-thread CPU clock that
// pthread_getcpuclockid() names (the kernel's encoding of a thread id and "scheduler time").
double threadCpuMs(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The test certificate's root, as the client takes it.
QByteArray testRoot() {
    QFile root(QStringLiteral(QV_TEST_CERT_DIR "/root.pem"));
    return root.open(QIODevice::ReadOnly) ? root.readAll() : QByteArray();
}

// One request to the stub, waited for (at most 30 s): its status, or -1 when no answer came.
int askOnce(cloud::HttpClient &client, const fwtest::CloudStub &stub) {
    std::promise<cloud::HttpResult> replied;
    cloud::HttpRequest request;
    request.url = stub.base().toStdString() + "/api/v1/anything";
    client.send(std::move(request), [&](cloud::HttpResult r) { replied.set_value(std::move(r)); });
    auto reply = replied.get_future();
    if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -1;
    return reply.get().status;
}

TEST(CloudHttp, TheWorkerSleepsOnceItsRequestsAreDone) {
    fwtest::CloudStub stub;
    ASSERT_GT(stub.port(), 0) << "the cloud stub did not start";
    const QByteArray root = testRoot();
    ASSERT_FALSE(root.isEmpty());
    const QString name = QStringLiteral("qv-cloud-http");
    const std::set<pid_t> before = threadsNamed(name);
    cloud::HttpClient client(root);
    pid_t worker = 0;
    ASSERT_TRUE(fwtest::spinUntil(
        [&] {
            for (pid_t tid : threadsNamed(name))
                if (!before.count(tid)) worker = tid;
            return worker != 0;
        },
        20000))
        << "no worker thread named " << name.toStdString();

    // Two requests, the second on the kept-alive connection of the first, as the program sends them.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(askOnce(client, stub), 200);
    EXPECT_EQ(stub.events("handshake").size(), 1) << "the second request did not reuse the connection";

    // Nothing is pending now: over a second of idling the worker only waits. (The second is the window
    // measured, in CPU time: a worker that kept waking would use most of it on any machine.)
    const double start = threadCpuMs(worker);
    ASSERT_GE(start, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = threadCpuMs(worker) - start;
    EXPECT_LT(used, 10.0) << "the idle worker used " << used << " ms of CPU in 1 s";
}

TEST(CloudHttp, StoppingJoinsTheWorkerAndDropsWhatIsPendingOrSentLater) {
    fwtest::CloudStub stub;
    ASSERT_GT(stub.port(), 0) << "the cloud stub did not start";
    const QByteArray root = testRoot();
    ASSERT_FALSE(root.isEmpty());
    const QString name = QStringLiteral("qv-cloud-http");
    const std::set<pid_t> before = threadsNamed(name);
    std::atomic<int> completions{0};
    {
        cloud::HttpClient client(root);
        ASSERT_EQ(askOnce(client, stub), 200);
        ASSERT_NE(threadsNamed(name), before);

        // A request to a port that takes the connection and never answers stays pending until the stop.
        const int quiet = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr *>(&at), len), 0);
        ASSERT_EQ(listen(quiet, 4), 0);
        ASSERT_EQ(getsockname(quiet, reinterpret_cast<sockaddr *>(&at), &len), 0);
        cloud::HttpRequest silent;
        silent.url = "https://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/never";
        client.send(std::move(silent), [&](cloud::HttpResult) { ++completions; });
        client.stop();
        EXPECT_EQ(threadsNamed(name), before) << "the worker still runs after stop()";
        cloud::HttpRequest later;
        later.url = stub.base().toStdString() + "/api/v1/anything";
        client.send(std::move(later), [&](cloud::HttpResult) { ++completions; });
        close(quiet);
    }  // and the destructor after a stop
    EXPECT_EQ(completions.load(), 0);
}

}  // namespace
