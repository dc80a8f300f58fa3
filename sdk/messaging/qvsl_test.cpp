// QR-code login end to end: the HTTPS stub answers command 100, the client listens on TLS, and a scripted
// phone (mosquitto_pub / mosquitto_sub over TLS) sends the user's info and the auth code.
#include "messaging/qvsl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/log_lines_test_util.h"
#include "base/qv_log.h"
#include "messaging/mqtt_testbed_test.h"
#include "messaging/qvmsgs.h"
#include "messaging/qvmsgs_conn.h"

using namespace mqtt_tb;

namespace {

// Tests a QR-code login against local servers. A test creates a request context and starts it,
// which sends command 100 to the stub and yields a URL and an id; the scripted phone then
// publishes to the topic ending in that id, and the client's callbacks add what they receive to
// the list read through heard(). That list outlives a test, so the fixture clears it after
// pointing the library at the stub and the broker. Callbacks and replies arrive asynchronously,
// hence the polling with wait_for. The scanner-side test needs no phone and inspects the stub's
// requests instead.
const char kUserInfo[] =
    R"("{\"qvmsg_sl_user_info\":{\"nick_name\":\"Ann\",\"user_image\":\"https://127.0.0.1/a.png\"}}")";
// The raw literal keeps its outer quotes and backslashes: the value is a JSON string whose text is
// itself JSON.
const char kAuth[] = R"("{\"qvmsg_sl_auth\":{\"auth_code\":\"QUJDRA==\"}}")";
const char kBoth[] =
    R"("{\"qvmsg_sl_user_info\":{\"nick_name\":\"Bob\",\"user_image\":\"u\"},\"qvmsg_sl_auth\":{\"auth_code\":\"Q0RFRg==\"}}")";
// The part after the last @ must equal the id the stub hands out, which the first test checks.
const char kAuthTopic[] = "qvsl/p2p/consumerId@@@auth0123456789";

// GoogleTest builds a new fixture object for each test, so a test has its own directory, broker
// and stub and may assert that the stub's request list is empty or search the whole broker log.
class QrLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(fs::exists(dir.file("notimeout")));
        ASSERT_TRUE(broker.ready());
        ASSERT_TRUE(stub.ready()) << stub.output();
        qvsl_http_set_service_host(stub.host().c_str());
        qvsl_mqtt_set_broker_uri(tls_uri(broker.tls()).c_str());
        ASSERT_EQ(qvsl_init(LoginStub::kAppId, LoginStub::kAppKey, 3), 0);
        clear_heard();
    }
    void TearDown() override {
        // These setters take no context, so their values would outlive the test, while the stub
        // and broker are destroyed soon after TearDown.
        qvsl_http_set_service_host(nullptr);
        qvsl_mqtt_set_broker_uri(nullptr);
    }
    void send(const char *services) {
        // A failed ASSERT returns from this helper only; the calling test still runs its next
        // line.
        ASSERT_EQ(publish(broker.tls(), kAuthTopic, phone_request(services), true), 0);
    }
    TempDir dir;
    Broker broker;
    LoginStub stub;
};

TEST_F(QrLogin, PhoneSendsUserInfoThenCodeAndGetsTwoReplies) {
    // Capturing starts before the context exists, so the secrecy check at the end also covers what
    // creation logs.
    CaptureOutput capture(dir.file("client-output.txt"));
    QVSLRA *ra = nullptr;
    ASSERT_EQ(qvsl_QVSLRA_create(&ra, 0, 3, "./"), 0);
    // The context was given "./", so this relies on dir being the working directory.
    EXPECT_EQ(read_file(dir.file("qv_sert.pem")), qvmsgs_cert_bundle());
    char url[1025] = {}, id[65] = {};
    uint32_t expiry = 0;
    ASSERT_EQ(qvsl_request_auth_start(ra, url, id, &expiry), 0);
    EXPECT_EQ(std::string(url), stub.base() + "/sl/a?code=AB12&deviceType=3");
    EXPECT_STREQ(id, "auth0123456789");
    EXPECT_EQ(expiry, 120u);
    // Listeners are registered by id, so they can only be set once the start has returned one.
    // Setting them before the phone sends makes the callbacks run in sending order.
    ASSERT_EQ(qvsl_set_auth_listener(id, on_auth), 0);
    ASSERT_EQ(qvsl_set_user_info_listener(id, on_user), 0);

    // The phone subscribes before anything is sent: an MQTT broker does not deliver earlier,
    // unretained messages to a later subscriber.
    Sub phone(broker.tls(), "qvsl/p2p/consumerId@@@phone1", dir.file("phone.log"), 3, true);
    ASSERT_TRUE(phone.ready());
    send(kUserInfo);
    send(kAuth);
    send(kBoth);  // both keys: counts as an auth code only
    ASSERT_TRUE(wait_for([] { return heard().size() >= 3; }, 10000));
    // Three messages give three entries. The third carries both keys, yet no "user:Bob" entry may
    // appear.
    EXPECT_EQ(heard(), (std::vector<std::string>{"user:Ann,https://127.0.0.1/a.png",
                                                 "auth:QUJDRA==", "auth:Q0RFRg=="}));
    ASSERT_TRUE(wait_for([&] { return phone.messages().size() >= 3; }, 10000));
    for (const auto &m : phone.messages()) {
        EXPECT_NE(
            m.find(
                R"("msgType": "getResp", "fromId": "auth0123456789", "fromType": 1, "msgId": 1765400000123)"),
            std::string::npos)
            << m;
        EXPECT_NE(m.find(R"("error_code": 0, "error_msg": "", "services": "" })"), std::string::npos) << m;
    }
    // Released before the capture is finished, so lines logged during the release are searched
    // too.
    qvsl_QVSLRA_release(ra);

    // Nothing secret reached the log: the broker password, the app key, the ssig, the codes, the URL
    // carrying a code, the payloads.
    const std::string out = capture.finish();
    // Without this check an empty capture would pass each "not found" test below.
    ASSERT_NE(out.find("QV_CLIENT"), std::string::npos) << "the log was captured";
    std::string ssig;
    for (const auto &r : stub.requests()) {
        const size_t p = r.find("ssig=");
        // Takes the text between "ssig=" (5 characters) and the next quote. A later request
        // overwrites an earlier one, so the last ssig is kept.
        if (p != std::string::npos) ssig = r.substr(p + 5, r.find('"', p) - p - 5);
    }
    // An empty string is found in any text, so the search below needs a real value.
    ASSERT_FALSE(ssig.empty());
    for (const std::string &secret :
         {std::string(QVMSGS_PASSWORD), std::string(LoginStub::kAppKey), ssig, std::string("QUJDRA=="),
          std::string("Q0RFRg=="), std::string("code=AB12"), std::string("AB12"),
          std::string("qvmsg_sl_auth"), std::string("Ann")})
        EXPECT_EQ(out.find(secret), std::string::npos) << "logged: " << secret;
}

TEST_F(QrLogin, CodeBeforeItsListenerIsHeldAndHandedOver) {
    QVSLRA *ra = nullptr;
    ASSERT_EQ(qvsl_QVSLRA_create(&ra, 0, 3, "./"), 0);
    char url[1025], id[65];
    uint32_t expiry;
    ASSERT_EQ(qvsl_request_auth_start(ra, url, id, &expiry), 0);
    Sub phone(broker.tls(), "qvsl/p2p/consumerId@@@phone1", dir.file("phone.log"), 2, true);
    ASSERT_TRUE(phone.ready());
    send(kUserInfo);
    send(kAuth);
    ASSERT_TRUE(wait_for([&] { return phone.messages().size() >= 2; }, 10000));
    // The phone is told of success although no listener is set yet.
    for (const auto &m : phone.messages()) EXPECT_NE(m.find(R"("error_code": 0,)"), std::string::npos) << m;
    EXPECT_TRUE(heard().empty());
    // The auth listener is set first, so the code is handed over first although the user info
    // arrived first. There is no wait before the comparison: each setter must deliver the held
    // item before it returns.
    ASSERT_EQ(qvsl_set_auth_listener(id, on_auth), 0);
    ASSERT_EQ(qvsl_set_user_info_listener(id, on_user), 0);
    EXPECT_EQ(heard(), (std::vector<std::string>{"auth:QUJDRA==", "user:Ann,https://127.0.0.1/a.png"}));
    qvsl_QVSLRA_release(ra);
}

TEST_F(QrLogin, StopDuringASlowRequestSubscribesNothing) {
    // The reply would come 10 s after the stub has the request: the stop, once it is there, must not wait
    // for it.
    stub.control(R"({"100": {"delay": 10}})");
    QVSLRA *ra = nullptr;
    ASSERT_EQ(qvsl_QVSLRA_create(&ra, 0, 3, "./"), 0);
    char url[1025], id[65];
    uint32_t expiry;
    const size_t before = stub.requests().size();
    // The start blocks, so it runs on its own thread. The future is declared after the locals the
    // lambda refers to and its destructor waits for the thread, so an early return from a failed
    // ASSERT does not leave the thread with dead references.
    auto start =
        std::async(std::launch::async, [&] { return qvsl_request_auth_start(ra, url, id, &expiry); });
    // Stopping before the stub has the request would test a start that had not yet gone out.
    ASSERT_TRUE(wait_for([&] { return stub.requests().size() > before; }, 15000));
    const auto t0 = Clock::now();
    qvsl_request_auth_stop(ra);
    // Both limits, 8 s here and 5 s below, are under the stub's 10 s delay, so passing them shows
    // the reply was not awaited. Being ready also means get() cannot block.
    ASSERT_EQ(start.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    EXPECT_EQ(start.get(), 20000);
    qvsl_QVSLRA_release(ra);
    EXPECT_EQ(broker.log().find("consumerId@@@"), std::string::npos) << "nothing subscribed";
}

TEST_F(QrLogin, OneRequestContextAtATime) {
    QVSLRA *a = nullptr, *b = nullptr;
    ASSERT_EQ(qvsl_QVSLRA_create(&a, 0, 3, "./"), 0);
    // The second create must fail while the first context lives and must leave b null; after the
    // release the same call works.
    EXPECT_EQ(qvsl_QVSLRA_create(&b, 0, 3, "./"), -1);
    EXPECT_EQ(b, nullptr);
    qvsl_QVSLRA_release(a);
    ASSERT_EQ(qvsl_QVSLRA_create(&b, 0, 3, "./"), 0);
    qvsl_QVSLRA_release(b);
    EXPECT_EQ(qvsl_QVSLRA_create(&a, 0, 3, nullptr), -1);
    EXPECT_EQ(qvsl_set_auth_listener("id", on_auth), -1) << "no messaging context";
}

TEST_F(QrLogin, ScannerSideChecksTheWholeDeviceType) {
    struct Case {
        std::string url;
        int want;
        std::string cut;
    };
    const std::string base = stub.base() + "/sl/a?code=AB12&";
    // "31" begins with the accepted "3", so comparing only a prefix would let it through. A URL
    // without deviceType is accepted and copied unchanged; otherwise the cut leaves the "&" in
    // place.
    const Case cases[] = {
        {base + "deviceType=3", 0, base},
        {base + "deviceType=31", -1, ""},
        {base + "deviceType=5", -1, ""},
        {base + "deviceType=", -1, ""},
        {stub.base() + "/sl/a?code=AB12", 0, stub.base() + "/sl/a?code=AB12"},
    };
    for (const auto &c : cases) {
        char out[1025];
        EXPECT_EQ(check_url_device_type(c.url.c_str(), out), c.want) << c.url;
        if (c.want == 0) {
            EXPECT_EQ(std::string(out), c.cut);
        }
    }
    // Starting from -1 shows that the 0 expected in info[0] was really written.
    int32_t info[2] = {-1, -1};
    EXPECT_EQ(qvsl_get_request_info((base + "deviceType=31").c_str(), info), -1);
    EXPECT_TRUE(stub.requests().empty()) << "nothing sent for another device type";
    ASSERT_EQ(qvsl_get_request_info((base + "deviceType=3").c_str(), info), 0);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 3);
    qvsl_user_info user{};
    std::snprintf(user.nick_name, sizeof user.nick_name, "Ann");
    std::snprintf(user.user_image, sizeof user.user_image, "https://127.0.0.1/a.png");
    EXPECT_EQ(qvsl_send_user_info((base + "deviceType=3").c_str(), &user), 0);
    EXPECT_EQ(qvsl_send_auth_code((base + "deviceType=3").c_str(), "QUJDRA=="), 0);
    const auto reqs = stub.requests();
    // One request for each of the three successful calls. The count is asserted first because the
    // loop would pass on an empty list.
    ASSERT_EQ(reqs.size(), 3u);
    for (const auto &r : reqs) EXPECT_NE(r.find(R"("ssig_ok": true)"), std::string::npos) << r;
    EXPECT_EQ(qvsl_send_auth_code(nullptr, "x"), -1);
}

// A port of this host that nothing listens on (bound, then let go).
int refusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0 from the zero initialisation, so bind picks a free one and getsockname
    // reads it back. On failure the function returns 0, which the caller rejects.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

using qvtest::SdkLines;

// A start that fails is one error line, saying why, however many layers the failure passes (the layers
// above the one that knows echo it at the debug level); the terminal shows errors only.
TEST_F(QrLogin, AStartThatFailsIsOneErrorLineSayingWhy) {
    const int port = refusedPort();
    ASSERT_GT(port, 0);
    const std::string nowhere = "127.0.0.1:" + std::to_string(port);
    const struct {
        const char *what;
        std::string host;     // the cloud's address (empty: the stub's)
        const char *control;  // the stub's reply to the start
        std::string words;    // what the one error line says
    } cases[] = {
        {"the cloud not reached", nowhere, nullptr,
         "request to " + nowhere + " failed: Couldn't connect to server"},
        {"the cloud's server fails", "", R"({"100": {"status": 500}})", "statusCode 500 != 200"},
        {"the cloud refuses", "", R"({"100": {"body": "{\"error_code\": 10009, \"error_msg\": \"no\"}"}})",
         "error: 10009, errMsg: no"},
        {"a reply that is not one", "", R"({"100": {"body": "<html>"}})", "access NULL"},
    };
    QVSLRA *ra = nullptr;
    // One context serves the four cases, so a failed start must leave it usable for the next.
    ASSERT_EQ(qvsl_QVSLRA_create(&ra, 0, 3, "./"), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qvsl_http_set_service_host(c.host.empty() ? stub.host().c_str() : c.host.c_str());
        // "{}" replaces the reply set by the preceding case.
        stub.control(c.control ? c.control : "{}");
        char url[1025] = {}, id[65] = {};
        uint32_t expiry = 0;
        std::vector<std::string> errors;
        {
            SdkLines log;
            EXPECT_NE(qvsl_request_auth_start(ra, url, id, &expiry), 0);
            // Copied out because log ends with this block.
            errors = log.errors();
        }
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? std::string() : errors[0] + errors.back());
        EXPECT_NE(errors[0].find(c.words), std::string::npos) << errors[0];
    }
    qvsl_QVSLRA_release(ra);
}

}  // namespace
