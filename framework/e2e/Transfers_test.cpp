// Transfers and file operations end to end: the broker and the bridge over the real runtime against an
// emulated device on 127.0.0.2, in a network namespace of the process's own (ctest runs it through
// scripts/netns-run, as the session's end to end, since the service's discovery binds fixed ports).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "base/qv_log.h"
#include "broker/broker_test_util.h"
#include "device.h"
#include "handlers.h"
#include "handlers_admin.h"
#include "handlers_device_user.h"
#include "handlers_download.h"
#include "handlers_fileops.h"
#include "handlers_upload.h"
#include "model/QVClientSDKTools.h"
#include "platform/Log.h"
#include "platform/WorkLane.h"
#include "platform/WorkPool.h"
#include "runtime/ppc_service.h"
#include "service/QVNasDeviceUserService.h"
#include "session_fixture.h"

namespace fs = std::filesystem;
using namespace fwtest;

namespace {

constexpr char kAuth[] = "auth-transfers-e2e";

std::optional<std::string> whyNoNamespace() {
    if (qEnvironmentVariable("QV_NETNS") == QLatin1String("1")) return std::nullopt;
    const QString why = qEnvironmentVariable("QV_NETNS_SKIP");
    return why.isEmpty() ? std::string(
                               "runs as the ctest framework_transfers_e2e, in a network namespace of its "
                               "own (scripts/netns-run)")
                         : why.toStdString();
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

QString checkValueOf(const std::string &bytes) {
    return QString::fromLatin1(
               QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex()) +
           "_" + QString::number(bytes.size());
}

QVNasPathInfoPtr onDevice(const char *path) {
    return QVNasPathInfo::sharePath(QString::fromUtf8(path), 0);
}

// One request with its answer; `reportsAtAnswer` counts the reports of the request when it answered.
struct Request {
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    QVNasRequestInfoPtr handle;
    size_t reportsAtAnswer = 0;
    QVNasCompletionBlock completion(Progress &reports) {
        return [this, &reports, done = answer->completion()](const QVNasResponseInfoPtr &r) {
            reportsAtAnswer = handle ? reports.of(handle->clientCommandSeq).size() : 0;
            done(r);
        };
    }
};

// The real SDK, with a hook run on the worker as a download or upload call starts: before the runtime has
// listed the call's task.
class SdkWithEntryHook final : public DeviceSdk {
  public:
    // `hook` runs (once) at the next transfer call's start, with its sequence number.
    void arm(std::function<void(int32_t)> hook) {
        std::lock_guard<std::mutex> l(m_mu);
        m_hook = std::move(hook);
    }
    int entries() const { return m_entries.load(); }
    int ppc_file_download(int32_t seq, const char *folder, path_info src, int64_t token,
                          file_task_cb progress, ppc_router_task *context) override {
        entered(seq);
        return DeviceSdk::ppc_file_download(seq, folder, src, token, progress, context);
    }
    int ppc_upload_FileTag(int32_t seq, const char *localPath, int32_t tagCount, char **tags, path_info dst,
                           int64_t token, file_task_cb progress, ppc_router_task *context) override {
        entered(seq);
        return DeviceSdk::ppc_upload_FileTag(seq, localPath, tagCount, tags, dst, token, progress, context);
    }

  private:
    void entered(int32_t seq) {
        ++m_entries;
        std::function<void(int32_t)> hook;
        {
            std::lock_guard<std::mutex> l(m_mu);
            hook = std::exchange(m_hook, {});
        }
        if (hook) hook(seq);
    }
    std::mutex m_mu;
    std::function<void(int32_t)> m_hook;
    std::atomic<int> m_entries{0};
};

class TransfersEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = whyNoNamespace()) GTEST_SKIP() << *why;
        root = testing::TempDir() + "fw_transfers_" + std::to_string(getpid());
        local = root + "-local";
        fs::remove_all(root);
        fs::remove_all(local);
        fs::create_directories(local);
        qv::set_log_enabled(qEnvironmentVariableIsSet("QV_TEST_LOG"));
        ppc_set_broker_address("127.0.0.1:1");  // refused: the service runs without messaging

        dev = std::make_unique<qvemu::Device>(root, "127.0.0.2");
        users = qvemu::install_device_user_handlers(*dev);
        users->update([](qvemu::DeviceUserState &s) { s.auth_codes.insert(kAuth); });
        qvemu::install_device_handlers(*dev);
        qvemu::install_file_type_handlers(*dev);
        qvemu::install_listing_handlers(*dev);
        qvemu::install_upload_handlers(*dev);
        admin = qvemu::install_admin_handlers(*dev);
        download = std::make_shared<qvemu::DownloadScript>();
        qvemu::install_download_handler(*dev, download);
        qvemu::install_fileop_handlers(*dev, {.stream_copy = true, .chunk_interval_ms = 5, .end_status = 2});
        ASSERT_TRUE(dev->start()) << dev->last_error();

        bridge().setDeviceSdk(nullptr);  // the real runtime
        const auto start =
            answerOf([](auto d) { return broker().qvNasStartServiceWithGatewayIp("127.0.0.1", d); });
        ASSERT_TRUE(start);
        ASSERT_EQ(start->responseCode, 0);
        const auto login =
            answerOf([](auto d) { return broker().qvNasLoginDeviceWithAuthCode(kAuth, "127.0.0.2", d); });
        ASSERT_TRUE(login);
        ASSERT_EQ(login->responseCode, 0);
        token = login->responseData.toLongLong();
    }
    void TearDown() override {
        if (!dev) return;
        answerOf([](auto d) { return broker().qvNasLogoutDeviceWithCompletion(d); });
        const auto stop = answerOf([](auto d) { return broker().qvNasStopServiceWithCompletion(d); });
        EXPECT_TRUE(stop && stop->responseCode == 0);
        plat::WorkPool::global().waitForDone(10000);
        fwe2e::finish({dev.get()}, root);
        fs::remove_all(local);
    }

    std::string root, local;
    std::unique_ptr<qvemu::Device> dev;
    std::shared_ptr<qvemu::DeviceUserModel> users;
    std::shared_ptr<qvemu::AdminState> admin;
    std::shared_ptr<qvemu::DownloadScript> download;
    qlonglong token = 0;
    plat::LogCapture log;
};

TEST_F(TransfersEndToEnd, DownloadUploadAndLogByteExactWithProgressBeforeTheAnswer) {
    auto &b = broker();
    const std::string content = randomBytes(3 * 1024 * 1024 + 17, 1);
    writeFile(root + "/docs/big.bin", content);
    Progress reports;

    // Download: the file under its own name in the local folder, every report on the worker before the
    // answer, the last one at the total.
    fs::create_directories(local + "/in");
    Request dl;
    dl.handle =
        b.qvNasDownloadFileToLocalPath(QString::fromStdString(local + "/in"), onDevice("/docs/big.bin"),
                                       reports.block(), dl.completion(reports));
    ASSERT_TRUE(dl.answer->wait(30000));
    ASSERT_EQ(dl.answer->get()->responseCode, 0);
    EXPECT_EQ(dl.answer->get()->clientCommand, 51);
    EXPECT_TRUE(readFile(local + "/in/big.bin") == content);
    const auto dlReports = reports.of(dl.handle->clientCommandSeq);
    ASSERT_FALSE(dlReports.empty());
    EXPECT_EQ(dl.reportsAtAnswer, dlReports.size());
    EXPECT_EQ(dlReports.back().done, static_cast<int64_t>(content.size()));
    EXPECT_EQ(dlReports.back().total, static_cast<int64_t>(content.size()));
    for (const auto &c : dlReports) EXPECT_FALSE(c.onMain);

    // Upload with tags: the device holds the same bytes and the tags.
    const std::string upBytes = randomBytes(1024 * 1024 + 3, 2);
    writeFile(local + "/up.bin", upBytes);
    Request up;
    const auto item = QVNasUploadDataInfo::shareInfoByPath(
        QString::fromStdString(local + "/up.bin"), "up.bin", onDevice("/up/up.bin"), "", {"trip", "2019"}, 0,
        static_cast<int64_t>(upBytes.size()));
    fs::create_directories(root + "/up");
    up.handle = b.qvNasFilePathUploadWithData(item, reports.block(), up.completion(reports));
    ASSERT_TRUE(up.answer->wait(30000));
    ASSERT_EQ(up.answer->get()->responseCode, 0);
    EXPECT_TRUE(readFile(root + "/up/up.bin") == upBytes);
    EXPECT_EQ(qvemu::uploaded_tags(*dev, "/up/up.bin"), (std::vector<std::string>{"trip", "2019"}));
    const auto upReports = reports.of(up.handle->clientCommandSeq);
    ASSERT_FALSE(upReports.empty());
    EXPECT_EQ(up.reportsAtAnswer, upReports.size());
    EXPECT_EQ(upReports.back().done, static_cast<int64_t>(upBytes.size()));

    // The device log, for a device named to climb out of the caches folder: it stays in it.
    const std::string logBytes = randomBytes(200 * 1024 + 1, 3);
    {
        std::lock_guard<std::mutex> l(admin->mu);
        admin->logs[3] = logBytes;
    }
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1"));
    Request lg;
    lg.handle = b.qvNasDeviceDownloadLogWithLogType(3, QStringLiteral("../../x"), reports.block(),
                                                    lg.completion(reports));
    QCoreApplication::setApplicationVersion(version);
    ASSERT_TRUE(lg.answer->wait(30000));
    ASSERT_EQ(lg.answer->get()->responseCode, 0);
    EXPECT_EQ(lg.answer->get()->clientCommand, 320);
    const std::string logPath = (QVClientSDKTools::getCachesPath() + "/x_iOS_2.1.zip").toStdString();
    EXPECT_TRUE(readFile(logPath) == logBytes);
    EXPECT_EQ(reports.of(lg.handle->clientCommandSeq).back().done, static_cast<int64_t>(logBytes.size()));
    fs::remove(logPath);

    // Nothing of the session token in the framework's log.
    const QString tokenText = QString::number(token);
    for (const QString &line : log.lines()) EXPECT_FALSE(line.contains(tokenText)) << line.toStdString();
}

TEST_F(TransfersEndToEnd, CopyMoveDeleteCheckValueAndInstantUpload) {
    auto &b = broker();
    for (int i = 0; i < 6; ++i) writeFile(root + "/many/f" + std::to_string(i), std::to_string(i));
    fs::create_directories(root + "/dst");
    Progress reports;

    // Copy: one progress record per streamed reply of the device.
    const uint64_t chunksBefore = dev->counters().chunks_by_cmd[159];
    Request cp;
    cp.handle = b.qvNasCopyToWithFromInfo(onDevice("/many"), onDevice("/dst"), reports.copyBlock(),
                                          cp.completion(reports));
    ASSERT_TRUE(cp.answer->wait(30000));
    EXPECT_EQ(cp.answer->get()->responseCode, 0);
    EXPECT_EQ(cp.answer->get()->clientCommand, 135);
    const auto cpReports = reports.of(cp.handle->clientCommandSeq);
    EXPECT_EQ(cpReports.size(), dev->counters().chunks_by_cmd[159] - chunksBefore);
    ASSERT_FALSE(cpReports.empty());
    EXPECT_EQ(cpReports.back().status, 2);
    EXPECT_EQ(cp.reportsAtAnswer, cpReports.size());

    // Move, then delete two paths with item counts.
    writeFile(root + "/m/a.txt", "a");
    Request mv;
    mv.handle = b.qvNasMoveToWithFromInfo(onDevice("/m/a.txt"), onDevice("/dst"), reports.copyBlock(),
                                          mv.completion(reports));
    ASSERT_TRUE(mv.answer->wait(30000));
    EXPECT_EQ(mv.answer->get()->responseCode, 0);
    EXPECT_EQ(mv.answer->get()->clientCommand, 136);
    EXPECT_FALSE(reports.of(mv.handle->clientCommandSeq).empty());

    writeFile(root + "/del/a", "a");
    writeFile(root + "/del/b", "b");
    Request del;
    del.handle = b.qvNasDeleteListCbWithList({onDevice("/del/a"), onDevice("/del/b")}, reports.block(),
                                             del.completion(reports));
    ASSERT_TRUE(del.answer->wait(30000));
    EXPECT_EQ(del.answer->get()->responseCode, 0);
    EXPECT_FALSE(fs::exists(root + "/del/a"));
    EXPECT_FALSE(fs::exists(root + "/del/b"));
    const auto delReports = reports.of(del.handle->clientCommandSeq);
    ASSERT_FALSE(delReports.empty());
    EXPECT_EQ(delReports.back().status, 2);
    EXPECT_EQ(delReports.back().total, 2);

    // Check value: md5 + "_" + size, as the test computes it; an unreadable file gives "".
    const std::string bytes = randomBytes(300 * 1024 + 5, 4);
    writeFile(local + "/cv.bin", bytes);
    writeFile(root + "/held/cv.bin", bytes);
    const auto cv = answerOf([&](auto d) {
        return b.qvNasGetRelaxUploadAuthValueWithPath(QString::fromStdString(local + "/cv.bin"), 0, 0, {}, d);
    });
    ASSERT_EQ(cv->responseCode, 0);
    EXPECT_EQ(cv->responseData.toString(), checkValueOf(bytes));
    const auto bad = answerOf([&](auto d) {
        return b.qvNasGetRelaxUploadAuthValueWithPath(QString::fromStdString(local + "/none"), 0, 0, {}, d);
    });
    EXPECT_EQ(bad->responseCode, -1);
    EXPECT_EQ(bad->responseData, QVariant(QStringLiteral("")));

    // Instant upload: a file the device holds lands at once (0); any other is not held (100001).
    const auto held = answerOf([&](auto d) {
        return b.qvNasRelaxUploadWithAuthValue(cv->responseData.toString(), onDevice("/instant/cv.bin"),
                                               static_cast<int64_t>(bytes.size()), 1700000000, d);
    });
    EXPECT_EQ(held->responseCode, 0);
    EXPECT_TRUE(readFile(root + "/instant/cv.bin") == bytes);
    const auto notHeld = answerOf([&](auto d) {
        return b.qvNasRelaxUploadWithAuthValue(checkValueOf("never seen"), onDevice("/instant/n.bin"), 10,
                                               1700000000, d);
    });
    EXPECT_EQ(notHeld->responseCode, 100001);
}

// The device user service's log download (320), one case a row: the log lands byte for byte with its last
// byte reported; a missing log or a device error arrives as its code and leaves no file; an older, longer
// log at the path is replaced without keeping its tail.
TEST_F(TransfersEndToEnd, DeviceLogThroughTheDeviceUserService) {
    struct Case {
        const char *what;
        int32_t logType;
        std::optional<int> deviceError;  // the device answers 168 with this header error
        const char *older;               // a file already at the path (null: none)
        int64_t wantCode;
        const char *wantFile;  // null: no file at the path afterwards
    };
    const char *kLog = "boot ok\nservice started\n";
    const Case cases[] = {
        {"present", 0, std::nullopt, nullptr, 0, kLog},
        {"older, longer log replaced", 0, std::nullopt,
         "an older log, longer than the new one, whose tail must go\n", 0, kLog},
        {"no log of the type", 7, std::nullopt, nullptr, 110202, nullptr},
        {"device error", 0, 10013, nullptr, 110013, nullptr},
        {"device error, older log kept", 0, 10013, "older\n", 110013, "older\n"},
    };
    QVNasDeviceUserService service;
    const QString path = QVNasPrivateInterfaceProtocol::logFilePath(
        QVClientSDKTools::getCachesPath(), QStringLiteral("Study"), QCoreApplication::applicationVersion());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> l(admin->mu);
            admin->logs = {{0, kLog}};
            admin->log_json_error = c.deviceError;
        }
        QFile::remove(path);
        if (c.older) writeFile(path.toStdString(), c.older);
        Progress reports;
        Request lg;
        lg.handle = service.qvNasDownloadDeviceLogWithLogType(c.logType, QStringLiteral("Study"),
                                                              reports.block(), lg.completion(reports));
        ASSERT_TRUE(lg.handle);
        ASSERT_TRUE(lg.answer->wait(30000));
        EXPECT_EQ(lg.answer->get()->clientCommand, 320);
        EXPECT_EQ(lg.answer->get()->responseCode, c.wantCode);
        if (c.wantFile) {
            EXPECT_EQ(readFile(path.toStdString()), c.wantFile);
        } else {
            EXPECT_FALSE(QFile::exists(path));
        }
        if (c.wantCode == 0) {
            const auto calls = reports.of(lg.handle->clientCommandSeq);
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().done, static_cast<int64_t>(strlen(kLog)));
            EXPECT_EQ(calls.back().total, static_cast<int64_t>(strlen(kLog)));
        }
        QFile::remove(path);
    }
    std::lock_guard<std::mutex> l(admin->mu);
    admin->log_json_error.reset();
}

TEST_F(TransfersEndToEnd, CancelStopsOnlyTheRequestItNames) {
    auto &b = broker();
    const std::string one = randomBytes(4 * 1024 * 1024, 5), two = randomBytes(4 * 1024 * 1024 + 9, 6);
    writeFile(root + "/docs/one.bin", one);
    writeFile(root + "/docs/two.bin", two);
    fs::create_directories(local + "/a");
    fs::create_directories(local + "/b");
    // 64 KiB every 15 ms, and held at 2 MiB until the cancel has done its work: it lands mid-stream on any
    // machine.
    download->pause_us = 15000;
    download->hold_after = 2 * 1024 * 1024;
    Progress reports;
    Request a, c;
    a.handle = b.qvNasDownloadFileToLocalPath(QString::fromStdString(local + "/a"), onDevice("/docs/one.bin"),
                                              reports.block(), a.completion(reports));
    c.handle = b.qvNasDownloadFileToLocalPath(QString::fromStdString(local + "/b"), onDevice("/docs/two.bin"),
                                              reports.block(), c.completion(reports));
    ASSERT_TRUE(spinUntil([&] { return !reports.of(a.handle->clientCommandSeq).empty(); }, 20000));
    Answer cancel;
    b.qvNasCancelDownloadFileWithRequest(a.handle, cancel.completion());
    const size_t reportsOfA = reports.of(a.handle->clientCommandSeq).size();
    ASSERT_TRUE(cancel.wait(20000));
    EXPECT_EQ(cancel.get()->clientCommand, 346);
    EXPECT_EQ(cancel.get()->responseCode, 0);
    ASSERT_TRUE(a.answer->wait(20000));
    EXPECT_EQ(a.answer->get()->responseCode, 120008);
    EXPECT_EQ(reports.of(a.handle->clientCommandSeq).size(), reportsOfA);
    download->pause_us = 0;
    download->hold_after = -1;
    ASSERT_TRUE(c.answer->wait(30000));
    EXPECT_EQ(c.answer->get()->responseCode, 0);
    EXPECT_TRUE(readFile(local + "/b/two.bin") == two);

    // 137 on a copy the device streams slowly: the cancel answers 0, the copy 120008.
    for (int i = 0; i < 40; ++i) writeFile(root + "/slow/f" + std::to_string(i), "x");
    fs::create_directories(root + "/dst2");
    qvemu::install_fileop_handlers(*dev, {.stream_copy = true, .chunk_interval_ms = 100, .end_status = 2});
    Request cp;
    cp.handle = b.qvNasCopyToWithFromInfo(onDevice("/slow"), onDevice("/dst2"), reports.copyBlock(),
                                          cp.completion(reports));
    ASSERT_TRUE(spinUntil([&] { return !reports.of(cp.handle->clientCommandSeq).empty(); }, 20000));
    const auto stop = answerOf([&](auto d) { return b.qvNasCancelOperateTaskWithRequest(cp.handle, d); });
    EXPECT_EQ(stop->clientCommand, 137);
    EXPECT_EQ(stop->responseCode, 0);
    ASSERT_TRUE(cp.answer->wait(20000));
    EXPECT_EQ(cp.answer->get()->clientCommand, 135);
    EXPECT_EQ(cp.answer->get()->responseCode, 120008);
}

// Two uploads that the device reads slowly; a cancel naming one lands mid-body: that one answers 120008 and
// leaves no finished file at its target, the other ends byte-exact, and the next upload of the cancelled
// file completes it.
TEST_F(TransfersEndToEnd, UploadCancelledMidBodyStopsOnlyItAndLeavesNoFinishedFile) {
    auto &b = broker();
    const std::string one = randomBytes(8 * 1024 * 1024 + 5, 7), two = randomBytes(4 * 1024 * 1024 + 1, 8);
    writeFile(local + "/one.bin", one);
    writeFile(local + "/two.bin", two);
    fs::create_directories(root + "/up");
    qvemu::Faults paced;
    paced.upload_pace_bytes = 64 * 1024;  // 64 KiB every 20 ms: about 3 MB/s per upload
    paced.upload_pace_ms = 20;
    paced.upload_hold_after = 2 * 1024 * 1024;  // and held there until the cancel has done its work
    dev->set_faults(paced);
    const auto item = [](const std::string &from, const char *to, const std::string &bytes) {
        return QVNasUploadDataInfo::shareInfoByPath(QString::fromStdString(from), "x", onDevice(to), "", {},
                                                    0, static_cast<int64_t>(bytes.size()));
    };
    Progress reports;
    Request a, c;
    a.handle = b.qvNasFilePathUploadWithData(item(local + "/one.bin", "/up/one.bin", one), reports.block(),
                                             a.completion(reports));
    c.handle = b.qvNasFilePathUploadWithData(item(local + "/two.bin", "/up/two.bin", two), reports.block(),
                                             c.completion(reports));
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto r = reports.of(a.handle->clientCommandSeq);
            return !r.empty() && r.back().done > 0;
        },
        20000));
    ASSERT_EQ(a.answer->get(), nullptr) << "the upload ended before its cancel";
    const auto cancel = answerOf([&](auto d) { return b.qvNasCloseUploadOperateWithRequest(a.handle, d); });
    EXPECT_EQ(cancel->clientCommand, 346);
    EXPECT_EQ(cancel->responseCode, 0);
    ASSERT_TRUE(a.answer->wait(20000));
    EXPECT_EQ(a.answer->get()->clientCommand, 119);
    EXPECT_EQ(a.answer->get()->responseCode, 120008);
    paced.upload_hold_after = -1;
    dev->set_faults(paced);
    ASSERT_TRUE(c.answer->wait(30000));
    EXPECT_EQ(c.answer->get()->responseCode, 0);
    EXPECT_TRUE(readFile(root + "/up/two.bin") == two);
    EXPECT_FALSE(fs::exists(root + "/up/one.bin"));

    dev->set_faults(qvemu::Faults{});
    Request again;
    again.handle = b.qvNasFilePathUploadWithData(item(local + "/one.bin", "/up/one.bin", one),
                                                 reports.block(), again.completion(reports));
    ASSERT_TRUE(again.answer->wait(30000));
    EXPECT_EQ(again.answer->get()->responseCode, 0);
    EXPECT_TRUE(readFile(root + "/up/one.bin") == one);
}

// A cancel that lands after its request has left the queue and before the device lists its task: in the
// request's local check (before the SDK call) or as the SDK call starts. Either way nothing reaches the
// device, not even the transfer's first exchange (a download's file details, an upload's check). The
// device would hold each transfer at 1 MiB of its 4 MiB; one row a case, on a work lane (as the transfer
// queue sends) and on the work pool.
TEST_F(TransfersEndToEnd, CancelBeforeTheDeviceListsTheTaskStopsTheTransfer) {
    enum class At { LocalCheck, SdkCallStart };
    struct Case {
        const char *what;
        bool download;
        At at;
        bool onLane;
    };
    const Case cases[] = {
        {"download, cancel in the local check, lane", true, At::LocalCheck, true},
        {"download, cancel in the local check, pool", true, At::LocalCheck, false},
        {"download, cancel as the SDK call starts, lane", true, At::SdkCallStart, true},
        {"download, cancel as the SDK call starts, pool", true, At::SdkCallStart, false},
        {"upload, cancel in the local check, lane", false, At::LocalCheck, true},
        {"upload, cancel in the local check, pool", false, At::LocalCheck, false},
        {"upload, cancel as the SDK call starts, lane", false, At::SdkCallStart, true},
        {"upload, cancel as the SDK call starts, pool", false, At::SdkCallStart, false},
    };
    auto &b = broker();
    const std::string bytes = randomBytes(4 * 1024 * 1024 + 3, 9);
    writeFile(root + "/docs/held.bin", bytes);
    writeFile(local + "/held.bin", bytes);
    fs::create_directories(root + "/up");
    constexpr int64_t kHold = 1024 * 1024;
    download->hold_after = kHold;
    qvemu::Faults held;
    held.upload_hold_after = kHold;
    dev->set_faults(held);
    const auto sdk = std::make_shared<SdkWithEntryHook>();
    bridge().setDeviceSdk(sdk);
    struct Restore {
        qvemu::DownloadScript &script;
        qvemu::Device &device;
        ~Restore() {
            bridge().setDeviceSdk(nullptr);
            script.hold_after = -1;
            device.set_faults(qvemu::Faults{});
        }
    } restore{*download, *dev};
    const auto lane = plat::WorkLane::create(plat::WorkPool::global(), 2);
    Progress reports;
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int deviceCmd = c.download ? 106 : 107;
        const std::string folder = local + "/in" + std::to_string(row);
        const std::string deviceTarget = "/up/held" + std::to_string(row) + ".bin";
        ++row;
        fs::create_directories(folder);
        const int firstCmd = c.download ? 105 : 108;
        const uint64_t askedBefore = dev->counters().requests_by_cmd[deviceCmd];
        const uint64_t firstBefore = dev->counters().requests_by_cmd[firstCmd];
        const int entriesBefore = sdk->entries();

        // The request's handle, known once its send has returned on the test's thread: the cancel names it.
        std::atomic<bool> sent{false};
        QVNasRequestInfoPtr handle;
        std::atomic<int> cancels{0};
        Answer cancel;
        const auto cancelSent = [&] {
            while (!sent.load()) std::this_thread::yield();
            ++cancels;
            if (c.download)
                b.qvNasCancelDownloadFileWithRequest(handle, cancel.completion());
            else
                b.qvNasCloseUploadOperateWithRequest(handle, cancel.completion());
        };
        QVNasLocalCheck check;
        if (c.at == At::LocalCheck) {
            check = [&]() -> int64_t {
                cancelSent();
                return 0;
            };
        } else {
            sdk->arm([&](int32_t s) {
                cancelSent();
                EXPECT_EQ(s, handle->clientCommandSeq);
            });
        }
        Request req;
        {
            const QVNasLane own = c.onLane ? lane : nullptr;
            if (c.download) {
                req.handle =
                    b.qvNasDownloadFileToLocalPath(QString::fromStdString(folder), onDevice("/docs/held.bin"),
                                                   reports.block(), req.completion(reports), check, own);
            } else {
                const auto item = QVNasUploadDataInfo::shareInfoByPath(
                    QString::fromStdString(local + "/held.bin"), "x", onDevice(deviceTarget.c_str()), "", {},
                    0, static_cast<int64_t>(bytes.size()));
                req.handle =
                    b.qvNasFilePathUploadWithData(item, reports.block(), req.completion(reports), check, own);
            }
        }
        ASSERT_TRUE(req.handle);
        handle = req.handle;
        sent = true;
        ASSERT_TRUE(req.answer->wait(20000)) << "the transfer ran on past its cancel";
        EXPECT_EQ(req.answer->get()->clientCommand, c.download ? 51 : 119);
        EXPECT_EQ(req.answer->get()->responseCode, 120008);
        ASSERT_TRUE(cancel.wait(20000));
        EXPECT_EQ(cancel.get()->clientCommand, 346);
        EXPECT_EQ(cancel.get()->responseCode, 0);
        EXPECT_EQ(cancels.load(), 1);
        // The SDK call never started, or it started and stopped before its first exchange: nothing was
        // asked of the device.
        EXPECT_EQ(sdk->entries(), entriesBefore + (c.at == At::LocalCheck ? 0 : 1));
        EXPECT_EQ(dev->counters().requests_by_cmd[firstCmd], firstBefore);
        EXPECT_EQ(dev->counters().requests_by_cmd[deviceCmd], askedBefore);
        // Not the whole file moved.
        EXPECT_FALSE(fs::exists(folder + "/held.bin"));
        EXPECT_FALSE(fs::exists(root + deviceTarget));
    }
}

}  // namespace
