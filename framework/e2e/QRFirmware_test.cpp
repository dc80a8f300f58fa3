// QR-code login and firmware end to end on the real SDK. The QR login runs against the service-login HTTPS
// stub and mosquitto's TLS listener, a scripted phone (mosquitto_pub / mosquitto_sub) sending the user info
// and the auth code. The firmware check, update and follow-up run after a device login to an emulated
// device whose firmware script publishes its verdicts on mosquitto, at a time scale shared with the client.
// Both run at debug level and search the captured logs for every secret. The firmware part runs in a
// network namespace of its own (the service binds the discovery ports): ctest framework_qr_firmware_e2e.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "base/qv_log.h"
#include "broker/broker_test_util.h"
#include "firmware.h"
#include "link/sleeper.h"
#include "messaging/mqtt_testbed_test.h"
#include "messaging/qvsl.h"
#include "messaging/qvsl_http.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/CloudSecrets.h"
#include "platform/Log.h"
#include "platform/NetworkMonitor.h"
#include "platform/SecretStore.h"
#include "runtime/ppc_service.h"
#include "service/QVNasFWOTAService.h"
#include "session_fixture.h"

namespace fs = std::filesystem;
using namespace fwtest;
using namespace fwe2e;

namespace {

// The service-login stub with this client's own application id and signing key.
class ClientLoginStub {
  public:
    // mkdtemp writes the final name into the template, so it has to be a writable array and not a
    // string literal. The folder is the only channel between test and stub: the script is given
    // its path, and the port, the requests and the log are all read from there.
    ClientLoginStub() {
        char tmpl[] = "/tmp/qvstub-XXXXXX";
        dir_ = mkdtemp(tmpl);
        proc_.start({"/usr/bin/python3", QV_TESTBED_DIR "/login_stub.py", dir_, cloud::appId().toStdString(),
                     cloud::signingKey().toStdString(), mqtt_tb::cert("server-chain.pem"),
                     mqtt_tb::cert("server.key")},
                    dir_ + "/stub.log");
        // The port is read only when the wait succeeds. Otherwise port_ keeps its 0, which ready()
        // turns into false, and the test can then print output() to show why the stub didn't come
        // up.
        if (mqtt_tb::wait_for_or_end([this] { return fs::exists(dir_ + "/port"); }, proc_))
            port_ = std::stoi(mqtt_tb::read_file(dir_ + "/port"));
    }
    // The process is stopped before its folder goes, since the stub's files live in it. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~ClientLoginStub() {
        proc_.stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ready() const { return port_ > 0; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Reads the file again at each call, so the result covers the requests recorded up to that
    // moment.
    std::string requests() const { return mqtt_tb::read_file(dir_ + "/requests.jsonl"); }
    std::string output() const { return proc_.output(); }

  private:
    std::string dir_;
    int port_ = 0;
    mqtt_tb::Proc proc_;
};

constexpr double kScale = 0.02;  // a 2 s pass takes 40 ms

// Collects the progress reports of one operation. The mutex is needed because reports are added on
// a worker thread while the test reads from its own. onMain is only ever set, so a single report
// on the main thread is enough to fail the check.
struct Fractions {
    std::mutex mu;
    std::vector<double> seen;
    std::atomic<bool> onMain{false};
    // The returned block holds a bare pointer to this object, so the object has to outlive the
    // operation the block is given to. The tests declare it before the call and wait for the
    // answer before leaving the scope.
    QVNasFirmwareProgressBlock block() {
        return [this](const QVNasRequestInfoPtr &, double p) {
            if (plat::isMainThread()) onMain = true;
            std::lock_guard<std::mutex> l(mu);
            seen.push_back(p);
        };
    }
    std::vector<double> get() {
        std::lock_guard<std::mutex> l(mu);
        return seen;
    }
};

// A running service on the real SDK, logged in to an emulated device at 127.0.0.2, with mosquitto as the
// service's broker.
class QRFirmwareEndToEnd : public testing::Test {
  protected:
    // The skip comes before anything is created, and TearDown still runs after it, so each member
    // must be usable in its initial state there. The time scale, the broker address and the secret
    // store are set before the service starts.
    void SetUp() override {
        if (const auto why = whyNoNamespace()) GTEST_SKIP() << "ctest framework_qr_firmware_e2e: " << *why;
        root = testing::TempDir() + "fw_qrfw_" + std::to_string(getpid());
        fs::create_directories(root);
        qv::set_log_enabled(true);
        qv_set_time_scale(kScale);
        mosquitto = std::make_unique<mqtt_tb::Broker>();
        ASSERT_TRUE(mosquitto->ready()) << mosquitto->log();
        ppc_set_broker_address(mqtt_tb::plain_uri(mosquitto->plain()).c_str());
        plat::SecretStore::setShared(std::make_shared<plat::InMemorySecretStore>());
        dev = emulate(root, "127.0.0.2", "BIND-0002");
        qvemu::FirmwareScript script;
        script.broker_port = mosquitto->plain();
        script.time_scale = kScale;
        script.verdict = 1;
        // The percentages end at 65. The update test nevertheless expects a last report of 100, so
        // the closing value is not one of these.
        script.progress = {20, 40, 65};
        fw = std::make_shared<qvemu::FirmwareState>(script);
        qvemu::install_firmware_script(*dev.dev, fw);
        ASSERT_TRUE(dev.dev->start()) << dev.dev->last_error();
        bridge().setDeviceSdk(nullptr);  // the real SDK
        framework = std::make_unique<TestFramework>();
        // The real status is saved before it is overridden, for TearDown to put back. With only
        // the loopback interface up, a reachability check would count as no network, so Local is
        // forced before the start.
        monitorBefore = plat::NetworkMonitor::shared().status();
        plat::NetworkMonitor::shared().setStatusForTests(plat::NetworkMonitor::Status::Local);
        auto a = std::make_shared<Answer>();
        framework->qvSdkStartService(a->completion());
        ASSERT_TRUE(a->wait(15000));
        ASSERT_EQ(a->get()->responseCode, 0);
        // Set only once the start has answered 0, so TearDown never logs out of or stops a service
        // that didn't come up.
        started = true;
        ASSERT_EQ(ask([&](auto c) {
                      return broker().qvNasLoginDeviceWithAuthCode(kAuth, "127.0.0.2", c);
                  })->responseCode,
                  0);
    }
    // Undoes SetUp from the session outwards: logout while the service still runs, then the stop,
    // then the firmware script and the device. The guards let it run after a SetUp that ended
    // early. The time scale returns to 1.0 so that later tests in the process run at normal speed.
    void TearDown() override {
        if (started) {
            EXPECT_EQ(ask([&](auto c) { return broker().qvNasLogoutDeviceWithCompletion(c); })->responseCode,
                      0);
            auto s = std::make_shared<Answer>();
            framework->qvSdkStopService(s->completion());
            EXPECT_TRUE(s->wait(15000));
            plat::NetworkMonitor::shared().setStatusForTests(monitorBefore);
        }
        if (fw) fw->stop();
        qv_set_time_scale(1.0);
        if (dev.dev) finish({dev.dev.get()}, root);
    }

    std::string root;
    // Members are destroyed in reverse order, so the framework goes before the firmware state, the
    // device and the broker that it talks to.
    std::unique_ptr<mqtt_tb::Broker> mosquitto;
    EmulatedDevice dev;
    std::shared_ptr<qvemu::FirmwareState> fw;
    std::unique_ptr<TestFramework> framework;
    plat::NetworkMonitor::Status monitorBefore = plat::NetworkMonitor::Status::Unknown;
    bool started = false;
};

TEST_F(QRFirmwareEndToEnd, QRLoginHandsTheDecodedTokenAndTheUserToTheirHandlersOnMainOnce) {
    mqtt_tb::TempDir dir;
    ASSERT_FALSE(fs::exists(dir.file("notimeout")));
    // The local name hides the fixture's unique_ptr, so the rest of the test uses the broker
    // directly. The this-> is required: without it the reference would be initialised from itself.
    mqtt_tb::Broker &mosquitto = *this->mosquitto;
    ClientLoginStub stub;
    ASSERT_TRUE(stub.ready()) << stub.output();
    // The HTTPS host and the TLS broker address are redirected before the first QR call, and set
    // back with nullptr once the captured output has been taken.
    qvsl_http_set_service_host(stub.host().c_str());
    qvsl_mqtt_set_broker_uri(mqtt_tb::tls_uri(mosquitto.tls()).c_str());
    plat::LogCapture log;
    // Held by pointer so that the capture can be ended by hand, before the checks on its text.
    auto capture = std::make_unique<mqtt_tb::CaptureOutput>(dir.file("sdk-output.txt"));

    auto &b = broker();
    EXPECT_EQ(ask([&](auto d) { return b.qvNasQRCodeServiceInitCompletion(d); })->responseCode, 0);
    EXPECT_EQ(ask([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    const auto start = ask([&](auto d) { return b.qvNasQRCodeServiceStartRequestCompletion(d); });
    ASSERT_TRUE(start);
    ASSERT_EQ(start->responseCode, 0) << stub.requests();
    const QVariantMap data = start->responseData.toMap();
    const QString authId = data.value("authId").toString();
    EXPECT_EQ(authId, "auth0123456789");
    EXPECT_TRUE(data.value("authUrl").toString().endsWith("deviceType=3"));
    EXPECT_EQ(data.value("expectTime").toInt(), 120);

    // The scanning side against the same service: the request info, the user info, the auth code.
    const QString authUrl = data.value("authUrl").toString();
    const auto info = ask([&](auto d) { return b.qvNasQRCodeServiceGetRequestInfo(authUrl, d); });
    EXPECT_EQ(info->responseCode, 0);
    EXPECT_EQ(info->responseData.toMap().value("platform").toInt(), 0);
    EXPECT_EQ(info->responseData.toMap().value("os").toInt(), 3);
    EXPECT_EQ(ask([&](auto d) {
                  return b.qvNasQRCodeServiceSendUserInfo("Ann", "https://127.0.0.1/a.png", authUrl, d);
              })->responseCode,
              0);
    EXPECT_EQ(ask([&](auto d) { return b.qvNasQRCodeServiceSendAuthCode("ABCD", authUrl, d); })->responseCode,
              0);
    // The code travels as Base64: "ABCD" becomes "QUJDRA==". The backslashes are part of the
    // match, because the recorded body is a JSON text stored inside a JSON string. Finding it also
    // proves that requests were recorded, so the search below for a failed signature isn't passing
    // on an empty file.
    EXPECT_NE(stub.requests().find(R"(\"authCode\": \"QUJDRA==\")"), std::string::npos) << stub.requests();
    EXPECT_EQ(stub.requests().find(R"("ssig_ok": false)"), std::string::npos) << stub.requests();

    // Each handler raises its counter last, so a count above 0 means that its values are already
    // stored. allOnMain can only fall to false: one call off the main thread is enough to lose it.
    std::atomic<int> tokens{0}, users{0};
    std::atomic<bool> allOnMain{true};
    QString token, nick, image;
    // Starts at a value the test doesn't expect, so the 0 checked later must have come from the
    // handler.
    int64_t expiry = -1;
    EXPECT_EQ(ask([&](auto d) {
                  return b.qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(
                      authId,
                      [&](const QVNasServiceUserInfoPtr &u) {
                          allOnMain = allOnMain && plat::isMainThread();
                          nick = u->nickname;
                          image = u->uesrImage;
                          ++users;
                      },
                      d);
              })->responseCode,
              0);
    EXPECT_EQ(ask([&](auto d) {
                  return b.qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
                      authId,
                      [&](const QString &t, int64_t e) {
                          allOnMain = allOnMain && plat::isMainThread();
                          token = t;
                          expiry = e;
                          ++tokens;
                      },
                      d);
              })->responseCode,
              0);

    // The phone has to be subscribed before the first publish, or the client's replies could go
    // out with nobody listening.
    mqtt_tb::Sub phone(mosquitto.tls(), "qvsl/p2p/consumerId@@@phone1", dir.file("phone.log"), 2, true);
    ASSERT_TRUE(phone.ready());
    const std::string topic = "qvsl/p2p/consumerId@@@" + authId.toStdString();
    // The argument is itself a quoted JSON string whose text is a second JSON object, hence the
    // escaped quotes inside the raw literal.
    ASSERT_EQ(
        mqtt_tb::publish(
            mosquitto.tls(), topic,
            mqtt_tb::phone_request(
                R"("{\"qvmsg_sl_user_info\":{\"nick_name\":\"Ann\",\"user_image\":\"https://127.0.0.1/a.png\"}}")"),
            true),
        0);
    ASSERT_EQ(mqtt_tb::publish(
                  mosquitto.tls(), topic,
                  mqtt_tb::phone_request(R"("{\"qvmsg_sl_auth\":{\"auth_code\":\"QUJDRA==\"}}")"), true),
              0);
    ASSERT_TRUE(spinUntil([&] { return tokens.load() > 0 && users.load() > 0; }, 15000));
    ASSERT_TRUE(mqtt_tb::wait_for([&] { return phone.messages().size() >= 2; }, 10000));
    // The condition is never true, so this is a fixed 300 ms of waiting. The wait above ends at
    // the first delivery of each kind; only after this pause do the exact counts of 1 rule out a
    // prompt repeat.
    spinUntil([] { return false; }, 300);  // nothing more arrives
    EXPECT_EQ(tokens.load(), 1);
    EXPECT_EQ(users.load(), 1);
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(token, "ABCD");
    EXPECT_EQ(expiry, 0);
    EXPECT_EQ(nick, "Ann");
    EXPECT_EQ(image, "https://127.0.0.1/a.png");
    for (const auto &m : phone.messages()) EXPECT_NE(m.find(R"("fromType": 1)"), std::string::npos) << m;

    EXPECT_EQ(ask([&](auto d) { return b.qvNasqvQRCodeServiceReleaseCompletion(d); })->responseCode, 0);
    // After the release a new request is refused with -1, so these two calls have to come last in
    // the test.
    EXPECT_EQ(ask([&](auto d) { return b.qvNasQRCodeServiceStartRequestCompletion(d); })->responseCode, -1);

    const std::string sdkLog = capture->finish();
    capture.reset();
    qvsl_http_set_service_host(nullptr);
    qvsl_mqtt_set_broker_uri(nullptr);
    // A search for secrets in an empty capture would pass without proving anything, so both logs
    // must first be shown to hold text.
    ASSERT_NE(sdkLog.find("QV_CLIENT"), std::string::npos) << "the SDK's log was captured";
    const std::string fwLog = log.lines().join('\n').toStdString();
    ASSERT_FALSE(fwLog.empty());
    // The auth code is searched for in its encoded and its decoded form. The match is a plain,
    // case-sensitive substring, so an unrelated log line containing "Ann" would fail the test as
    // well.
    for (const std::string secret : {"QUJDRA==", "ABCD", "Ann", "a.png", "code=AB12"}) {
        EXPECT_EQ(sdkLog.find(secret), std::string::npos) << "the SDK logged " << secret;
        EXPECT_EQ(fwLog.find(secret), std::string::npos) << "the framework logged " << secret;
    }
}

TEST_F(QRFirmwareEndToEnd, FirmwareCheckUpdateAndFollowUpAfterADeviceLogin) {
    {
        // The lock covers just the setup and is released before the request is sent.
        std::lock_guard<std::mutex> l(dev.admin->mu);  // the check (164)
        dev.admin->fw_status = 1;
        dev.admin->fw_force = 1;
        dev.admin->fw_version = "2.5.0";
    }
    QVNasFWOTAService service;
    const auto check =
        ask([&](auto c) { return service.qvNasHasLatestFWVersionWithLanguage("en", "127.0.0.2", c); });
    ASSERT_TRUE(check);
    // Here a nonzero code is not a failure: the answer still carries the update information, so a
    // caller has to look at the code itself before giving up.
    EXPECT_EQ(check->responseCode, 110284);
    const auto ota = check->responseData.value<QVNasDeviceOtaInfoPtr>();
    ASSERT_TRUE(ota);
    EXPECT_TRUE(ota->isNeedForceUpdate);
    EXPECT_TRUE(ota->isHaveNewVersion);
    EXPECT_EQ(ota->version(), "2.5.0");
    EXPECT_EQ(ota->product(), "QV-NAS");

    // The update: its percentages on its own callback, on the worker, the last one 100.
    Fractions update;
    auto a = std::make_shared<Answer>();
    service.qvNasSetUpgradeWithIp("127.0.0.2", update.block(), a->completion());
    ASSERT_TRUE(a->wait(60000));
    EXPECT_EQ(a->get()->responseCode, 0);
    const auto percents = update.get();
    ASSERT_FALSE(percents.empty());
    // The update reports percentages from 0 to 100, unlike the follow-up below, which reports
    // fractions.
    EXPECT_DOUBLE_EQ(percents.back(), 100.0);
    // Equal neighbours are allowed; only a step backwards fails.
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
    // Progress arrives off the main thread, unlike the QR handlers, so an application has to
    // switch threads itself before touching its interface.
    EXPECT_FALSE(update.onMain);

    // Nothing running: the follow-up answers 0 at once, without a report.
    fw->update([](qvemu::FirmwareScript &s) { s.ota_status = 0; });
    Fractions idle;
    EXPECT_EQ(
        ask([&](auto c) { return service.qvNasListenWithIp("127.0.0.2", idle.block(), c); })->responseCode,
        0);
    EXPECT_TRUE(idle.get().empty());

    // A running update followed to its end: fractions up to 1.0.
    fw->update([](qvemu::FirmwareScript &s) {
        s.ota_status = 1;
        s.ota_process = 10;
        s.follow_messages = {qvemu::progress_services(2, 40)};
        s.follow_verdict = 1;
    });
    Fractions follow;
    auto l = std::make_shared<Answer>();
    service.qvNasListenWithIp("127.0.0.2", follow.block(), l->completion());
    ASSERT_TRUE(l->wait(60000));
    EXPECT_EQ(l->get()->responseCode, 0);
    const auto fractions = follow.get();
    ASSERT_FALSE(fractions.empty());
    EXPECT_NEAR(fractions.back(), 1.0, 1e-6);
    // Catches a missing conversion: the script's 40 passed on unscaled would break this bound,
    // while 0.4 keeps it. The small margin is for rounding.
    for (double f : fractions) EXPECT_LE(f, 1.0 + 1e-6);
    EXPECT_FALSE(follow.onMain);
}

}  // namespace
