// The runtime's QR-code login entry points reach the messaging layer: against the HTTPS login stub and a
// TLS mosquitto, the showing side gets its auth URL and hears the phone's user info and code, and the
// scanning side answers a scanned URL.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/mqtt_testbed_test.h"
#include "runtime/ppc_forward.h"

using namespace mqtt_tb;

namespace {

// Drives the QR login calls from both ends over real sockets. SetUp points the library at the
// local login stub and the TLS broker before ppc_qvsl_init, and TearDown passes nullptr so that
// these addresses do not carry over into later tests. In the first test the id returned with the
// auth URL names the topic on which the test plays the phone. In the second, calls made with a
// scanned URL are checked against the stub's request log.
class ForwardQrLogin : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ready());
        ASSERT_TRUE(stub.ready()) << stub.output();
        qvsl_http_set_service_host(stub.host().c_str());
        qvsl_mqtt_set_broker_uri(tls_uri(broker.tls()).c_str());
        ASSERT_EQ(ppc_qvsl_init(LoginStub::kAppId, LoginStub::kAppKey, 3), 0);
        clear_heard();
    }
    void TearDown() override {
        qvsl_http_set_service_host(nullptr);
        qvsl_mqtt_set_broker_uri(nullptr);
    }
    TempDir dir;
    Broker broker;
    LoginStub stub;
};

TEST_F(ForwardQrLogin, ShowingSideGetsItsUrlAndHearsThePhone) {
    QVSLRA *ra = nullptr, *second = nullptr;
    const std::string cert_dir = dir.file("");
    ASSERT_EQ(ppc_qvsl_QVSLRA_create(&ra, 0, 3, cert_dir.c_str()), 0);
    EXPECT_EQ(ppc_qvsl_QVSLRA_create(&second, 0, 3, cert_dir.c_str()), -1) << "one request context at a time";
    char url[1025] = {}, id[65] = {};
    uint32_t expiry = 0;
    ASSERT_EQ(ppc_qvsl_request_auth_start(ra, url, id, &expiry), 0);
    EXPECT_EQ(std::string(url), stub.base() + "/sl/a?code=AB12&deviceType=3");
    EXPECT_STREQ(id, "auth0123456789");
    ASSERT_EQ(ppc_qvsl_set_auth_listener(id, on_auth), 0);
    ASSERT_EQ(ppc_qvsl_set_user_info_listener(id, on_user), 0);
    // The id from the auth start completes the topic, so the listeners and the published messages
    // must use the same id.
    const std::string topic = std::string("qvsl/p2p/consumerId@@@") + id;
    ASSERT_EQ(
        publish(broker.tls(), topic,
                phone_request(R"("{\"qvmsg_sl_user_info\":{\"nick_name\":\"Ann\",\"user_image\":\"i\"}}")"),
                true),
        0);
    ASSERT_EQ(publish(broker.tls(), topic,
                      phone_request(R"("{\"qvmsg_sl_auth\":{\"auth_code\":\"QUJDRA==\"}}")"), true),
              0);
    // Delivery is asynchronous, so wait for both events. The comparison then also fixes their
    // order, user info before code.
    ASSERT_TRUE(wait_for([] { return heard().size() >= 2; }, 10000));
    EXPECT_EQ(heard(), (std::vector<std::string>{"user:Ann,i", "auth:QUJDRA=="}));
    ppc_qvsl_request_auth_stop(ra);
    ppc_qvsl_QVSLRA_release(ra);
    ASSERT_EQ(ppc_qvsl_QVSLRA_create(&second, 0, 3, cert_dir.c_str()), 0) << "released";
    ppc_qvsl_QVSLRA_release(second);
}

TEST_F(ForwardQrLogin, ScanningSideAnswersAScannedUrl) {
    const std::string scanned = stub.base() + "/sl/a?code=AB12&deviceType=3";
    // Starting at -1 proves that the 3 expected in info[1] was written by the call.
    int32_t info[2] = {-1, -1};
    EXPECT_EQ(ppc_qvsl_get_request_info((stub.base() + "/sl/a?code=AB12&deviceType=5").c_str(), info), -1);
    EXPECT_TRUE(stub.requests().empty()) << "nothing sent for another device type";
    ASSERT_EQ(ppc_qvsl_get_request_info(scanned.c_str(), info), 0);
    EXPECT_EQ(info[1], 3);
    qvsl_user_info user{};
    std::snprintf(user.nick_name, sizeof user.nick_name, "Ann");
    std::snprintf(user.user_image, sizeof user.user_image, "https://127.0.0.1/a.png");
    EXPECT_EQ(ppc_qvsl_send_user_info(scanned.c_str(), &user), 0);
    EXPECT_EQ(ppc_qvsl_send_auth_code(scanned.c_str(), "QUJDRA=="), 0);
    // One request each for the info, user and code calls. The refused URL with device type 5 added
    // none.
    EXPECT_EQ(stub.requests().size(), 3u);
    EXPECT_EQ(ppc_qvsl_send_auth_code(nullptr, "x"), -1);
}

}  // namespace
