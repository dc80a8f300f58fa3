// The cloud account client against the cloud stub over verified TLS on loopback.
#include "cloud/QVInterfaceManage.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>

#include "cloud/cloud_test_util.h"
#include "platform/CloudEndpoints.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "qv_config.h"
#include "test_util.h"

using namespace fwtest;

namespace {

// Drives the cloud client through real HTTPS exchanges with a scripted local service and checks
// both ends: the response the caller gets and the request the service recorded. A call usually
// goes through run, which supplies the completion and hands back the response; the stub's last
// request or event list must then be read before another call changes it. The fixture pairs one
// stub with one client that trusts its certificate, while tests that need another certificate,
// key, time-out or token lifetime build their own. Reply parsing is checked from a table without a
// network, and the environment tests set variables for one scope at a time.
class CloudClient : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to wait for
    // a service that has no port.
    void SetUp() override { ASSERT_GT(stub.port(), 0) << "the cloud stub did not start"; }

    // Signs in in two steps: the login yields a refresh token, and that is exchanged for the
    // access token the account calls take. It returns a value, which rules out ASSERT_ macros, so
    // a refused step is only recorded and the returned token may be empty; a caller that depends
    // on it has to check.
    QString signIn() {
        auto user = std::make_shared<QVNasServiceUserInfo>();
        user->areaCode = QStringLiteral("+86");
        user->userName = QStringLiteral("13800000000");
        user->password = QStringLiteral("lantern-42");
        const Call login = run([&](auto done) { client.qvOAuth2ServiceLogin(user, done); });
        EXPECT_EQ(login.info->responseCode, 0) << login.info->responseMessage.toStdString();
        const QString refresh =
            login.info->responseData.toMap().value(QStringLiteral("refreshToken")).toString();
        const Call access = run([&](auto done) { client.qvOAuth2GetAccessToken(refresh, done); });
        EXPECT_EQ(access.info->responseCode, 0);
        return access.info->responseData.toMap().value(QStringLiteral("accessToken")).toString();
    }

    // Declared before the client because the client's configuration needs the stub's base URL.
    // Members are destroyed in reverse, so the client is gone before the service it talks to.
    CloudStub stub;
    QVInterfaceManage client{configFor(stub.base())};
};

TEST_F(CloudClient, SignsInAndReadsTheAccount) {
    // Starts before the sign-in, so that the password and the tokens would be caught if any of
    // these calls logged them.
    plat::LogCapture log;
    const QString ak = signIn();
    // Every later call needs the token; without this stop one failed sign-in would show up as a
    // string of unrelated failures.
    ASSERT_FALSE(ak.isEmpty());
    // "+86" goes out as "86".
    EXPECT_EQ(stub.events("request").first().value("body_json").toObject().value("area").toString(), "86");

    const Call list = run([&](auto done) { client.qvOAuth2ServiceGetBindListWithAkToken(ak, done); });
    ASSERT_EQ(list.info->responseCode, 0);
    const QVariantList devices = list.info->responseData.toList();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].toMap().value("deviceId").toString(), "DEV-0001");

    auto device = std::make_shared<QVNasDeviceInfo>();
    device->device_id = QStringLiteral("DEV-0001");  // no type: "tessera" is sent and written back
    const Call auth = run([&](auto done) { client.qvOAuth2ServiceGetDeviceAuthCode(device, ak, done); });
    EXPECT_EQ(auth.info->responseCode, 0);
    EXPECT_EQ(auth.info->responseData.toMap().value("auth_code").toString(), "AUTH-0001");
    // Reads the last request, so it has to stand before the P2P call below, which would take its
    // place.
    EXPECT_EQ(stub.lastRequest().value("body_json").toObject().value("deviceType").toString(), "tessera");
    // The client fills in the caller's own object through the shared pointer. The P2P call that
    // follows therefore starts with the type already set.
    EXPECT_EQ(device->device_type, "tessera");

    const Call p2p = run([&](auto done) { client.qvOAuth2ServiceGetDeviceP2PInfo(device, ak, done); });
    EXPECT_EQ(p2p.info->responseData.toMap().value("dev_id").toString(), "QVDEMO0123456789ABCD");

    const Call bc =
        run([&](auto done) { client.qvOAuth2GetDeviceInfoByBC(QStringLiteral("BIND-0001"), done); });
    EXPECT_EQ(bc.info->responseCode, 0);
    EXPECT_EQ(bc.info->responseData.toMap().value("deviceId").toString(), "DEV-0001");

    device->device_bindCode = QStringLiteral("BIND-0001");
    // Unbinding comes first because the stub starts with DEV-0001 bound, as the list above showed.
    // The bind then puts the device back.
    EXPECT_EQ(
        run([&](auto done) { client.qvOAuth2ServiceUnbindDevice(device, ak, done); }).info->responseCode, 0);
    EXPECT_EQ(run([&](auto done) { client.qvOAuth2ServiceBindDevice(device, ak, done); }).info->responseCode,
              0);

    EXPECT_EQ(run([&](auto done) {
                  client.qvOAuth2ServiceUpdateUserNickName(QStringLiteral("Ann"), ak, done);
              }).info->responseCode,
              0);
    // Reads the profile back, which shows that the service stored the new name and did not merely
    // accept the request.
    const Call user = run([&](auto done) { client.qvOAuth2ServiceGetUserInfoWithAkToken(ak, done); });
    EXPECT_EQ(user.info->responseData.toMap().value("nickName").toString(), "Ann");
    EXPECT_EQ(run([&](auto done) {
                  client.qvOAuth2ServiceUpdateUserHeaderImagePath(QStringLiteral("/i.jpg"), ak, done);
              }).info->responseCode,
              0);
    // The service's key is spelled "uesrImage", and the comparison holds the client to that exact
    // spelling.
    EXPECT_EQ(stub.lastRequest().value("body_json").toObject().value("uesrImage").toString(), "/i.jpg");

    // The image holds what careless handling would damage: bytes that are not UTF-8, a line break
    // followed by the boundary text, and a zero byte.
    static const char kImage[] = "\xff\xd8\xff\xe0 jpeg bytes \r\n--AaB03x \x00\x01";
    // The explicit length keeps the embedded zero byte, where a plain C string would end; the
    // minus one drops only the literal's own terminator.
    const QByteArray image(kImage, sizeof kImage - 1);
    const Call upload = run([&](auto done) { client.qvOAuth2ServiceUploadUserHeaderImage(image, ak, done); });
    EXPECT_EQ(upload.info->responseCode, 0);
    const QJsonObject up = stub.lastRequest();
    EXPECT_EQ(up.value("content_type").toString(), "multipart/form-data; boundary=AaB03x");
    // Compared as bytes decoded from base64, since a JSON string could not carry this image
    // unchanged. The image must appear verbatim between the part header and the closing boundary,
    // with nothing escaped and no line break after the final dashes.
    EXPECT_EQ(
        QByteArray::fromBase64(up.value("body_b64").toString().toLatin1()),
        QByteArray("--AaB03x\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"quiln.png\"\r\n"
                   "Content-Type: image/png\r\n\r\n") +
            image + QByteArray("\r\n--AaB03x--"));

    const Call share = run([&](auto done) { client.qvOAuth2GetUserShareInfoByAkToken(ak, done); });
    // The value is 10 * 1024^3, which does not fit in 32 bits, so this also shows that large
    // numbers come through whole.
    EXPECT_EQ(share.info->responseData.toMap().value("maxUseFlow").toLongLong(), 10737418240LL);

    // Requests share kept-alive connections.
    EXPECT_LT(stub.events("handshake").size(), stub.events("request").size());
    // No secret reaches the log.
    const QString text = log.lines().join('\n');
    // Looks for the values themselves and also for the query names "ssig" and "ak=", so a logged
    // request URL fails the test even if its token was cut or encoded.
    for (const QString &secret : {QStringLiteral("lantern-42"), ak, QStringLiteral("AUTH-0001"),
                                  QStringLiteral("ssig"), QStringLiteral("ak="), QStringLiteral("rt-")}) {
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
    }
    // An empty log would pass every check above without proving anything.
    EXPECT_FALSE(text.isEmpty());
}

// The service knows a device by the type it was bound with: a device request naming another type is refused
// (20007); a bind names the type the service knows from then on.
TEST_F(CloudClient, DeviceRequestsMustNameTheTypeTheDeviceWasBoundWith) {
    const QString ak = signIn();
    // Makes a new object for each call. The client can write a type back into the device it is
    // given, so a shared object could carry state from one request to the next.
    auto device = [](const char *type) {
        auto d = std::make_shared<QVNasDeviceInfo>();
        d->device_id = QStringLiteral("DEV-0001");
        d->device_type = QString::fromLatin1(type);
        d->device_bindCode = QStringLiteral("BIND-0001");
        return d;
    };
    // Sends both device requests for one type. Braced initialisers are evaluated left to right, so
    // the auth code is asked for first and the P2P UID second.
    auto codes = [&](const char *type) {
        const auto d = device(type);
        return std::pair{
            run([&](auto done) { client.qvOAuth2ServiceGetDeviceAuthCode(d, ak, done); }).info->responseCode,
            run([&](auto done) { client.qvOAuth2ServiceGetDeviceP2PInfo(d, ak, done); }).info->responseCode};
    };
    EXPECT_EQ(codes("tessera"), std::pair(int64_t{0}, int64_t{0}));
    // The service's 20007 is positive, so it arrives as 200000 + 20007 = 220007.
    EXPECT_EQ(codes("QUILLET"), std::pair(int64_t{220007}, int64_t{220007}));
    EXPECT_EQ(run([&](auto done) {
                  client.qvOAuth2ServiceUnbindDevice(device("QUILLET"), ak, done);
              }).info->responseCode,
              220007);

    // The refused unbind left the device bound to "tessera", so naming that type still succeeds.
    // Only after this can the device be bound again under another type.
    EXPECT_EQ(run([&](auto done) {
                  client.qvOAuth2ServiceUnbindDevice(device("tessera"), ak, done);
              }).info->responseCode,
              0);
    EXPECT_EQ(run([&](auto done) {
                  client.qvOAuth2ServiceBindDevice(device("QUILLET"), ak, done);
              }).info->responseCode,
              0);
    const Call list = run([&](auto done) { client.qvOAuth2ServiceGetBindListWithAkToken(ak, done); });
    // On an empty list value(0) gives an invalid variant and the lookup ends in an empty string,
    // so a missing device fails the comparison instead of reading out of range.
    EXPECT_EQ(list.info->responseData.toList().value(0).toMap().value("deviceType").toString(), "QUILLET");
    // The two results have now swapped places compared with the start of the test: the type
    // follows the latest bind and the old one is no longer accepted.
    EXPECT_EQ(codes("QUILLET"), std::pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(codes("tessera"), std::pair(int64_t{220007}, int64_t{220007}));
}

TEST_F(CloudClient, QueryValuesArePercentEncodedAndSignedAsSent) {
    const Call bad = run(
        [&](auto done) { client.qvOAuth2ServiceGetBindListWithAkToken(QStringLiteral("a&ak=b#c"), done); });
    EXPECT_EQ(bad.info->responseCode, 210011);
    // Sent unencoded, this token would break apart: "&" would start a second "ak" parameter and
    // "#" would begin a fragment that is never sent. Getting it back in one piece shows that it
    // was encoded.
    EXPECT_EQ(stub.lastRequest().value("query").toObject().value("ak").toString(), "a&ak=b#c");

    // The signature covers the encoded text: the stub verifies it and only then misses the bind code.
    const Call bc = run([&](auto done) { client.qvOAuth2GetDeviceInfoByBC(QStringLiteral("x+y"), done); });
    // 20011 becomes 220011, the unknown bind code. A signature mismatch would have given 210001
    // instead, as the test with another key shows.
    EXPECT_EQ(bc.info->responseCode, 220011);
    // A bare "+" in a query is commonly read as a space, so the plus sign has to travel as an
    // escape to come back unchanged.
    EXPECT_EQ(stub.lastRequest().value("query").toObject().value("BC").toString(), "x+y");
}

// One scripted reply and what the caller must get for it. The HTTP status is kept apart from the
// code because the two are independent: a 500 can carry a usable code and a 200 can carry none.
struct ReplyCase {
    const char *name;
    const char *fault;  // the script entry for /api/v1/getUserInfo
    int64_t code;
    int32_t http;  // the status handed on with it (0: no reply came)
};
// A body with a usable code decides the result whatever the status: 500 with code 3 gives 200003,
// while 500 without a code gives 229999. The last two rows lie on either side of the client's body
// limit: a reply padded with 1000000 bytes is accepted, and one with 8500000 counts as no reply,
// with status 0.
const ReplyCase kReplyCases[] = {
    {"token", R"({"error_code": 10011})", 210011, 200},
    {"user", R"({"error_code": 20001})", 220001, 200},
    {"password", R"({"error_code": 20003})", 220003, 200},
    {"device", R"({"error_code": 20011})", 220011, 200},
    {"negative", R"({"error_code": -7})", -7, 200},
    {"missing code", R"({"error_code": "missing"})", 229999, 200},
    {"array", R"({"body": "array"})", 229999, 200},
    {"not json", R"({"body": "nonjson"})", 229999, 200},
    {"empty", R"({"body": "empty"})", 229999, 200},
    {"500 with code", R"({"status": 500, "error_code": 3})", 200003, 500},
    {"500 without code", R"({"status": 500, "error_code": "missing"})", 229999, 500},
    {"502 page", R"({"status": 502, "body": "nonjson"})", 229999, 502},
    {"503 empty", R"({"status": 503, "body": "empty"})", 229999, 503},
    {"closed", R"({"close": true})", 229999, 0},
    {"large body", R"({"pad_bytes": 1000000})", 0, 200},
    {"body over the limit", R"({"pad_bytes": 8500000})", 229999, 0},
};

TEST_F(CloudClient, RepliesMapToResponseCodes) {
    const QString ak = signIn();
    for (const auto &c : kReplyCases) {
        SCOPED_TRACE(c.name);
        // Scripts only the profile path, after the sign-in is done. The same client serves every
        // row, so the rows after "closed" also show that it recovers from a dropped connection.
        stub.script({{QStringLiteral("/api/v1/getUserInfo"), QJsonDocument::fromJson(c.fault).object()}});
        const Call r = run([&](auto done) { client.qvOAuth2ServiceGetUserInfoWithAkToken(ak, done); });
        EXPECT_EQ(r.completions, 1);
        // The response object must exist even when no reply came; the checks below dereference it.
        ASSERT_TRUE(r.info);
        EXPECT_EQ(r.info->responseCode, c.code);
        EXPECT_EQ(r.info->httpStatus, c.http);
        EXPECT_EQ(r.info->clientCommand, 0);
        // The one row with this code comes with status 500, so this shows that the service's
        // message is still taken from the body of an error status.
        if (c.code == 200003) {
            EXPECT_EQ(r.info->responseMessage, "scripted");
        }
    }
}

// An access token past its lifetime ("exprect") is refused as expired (10005), and so is every token a
// service with a lifetime of 0 hands out; a token it never handed out stays unknown (10011).
TEST(CloudClientTokens, AnAccessTokenPastItsLifetimeIsRefusedAsExpired) {
    // Uses a stub of its own because the lifetime is a start argument. With 0, a token is already
    // past its lifetime when it is first used, so the test needs no waiting.
    CloudStub stub("good", {QStringLiteral("--exprect"), QStringLiteral("0")});
    ASSERT_GT(stub.port(), 0);
    QVInterfaceManage client{configFor(stub.base())};
    auto user = std::make_shared<QVNasServiceUserInfo>();
    user->areaCode = QStringLiteral("86");
    user->userName = QStringLiteral("13800000000");
    user->password = QStringLiteral("lantern-42");
    const Call login = run([&](auto done) { client.qvOAuth2ServiceLogin(user, done); });
    const QString refresh = login.info->responseData.toMap().value(QStringLiteral("refreshToken")).toString();
    const Call access = run([&](auto done) { client.qvOAuth2GetAccessToken(refresh, done); });
    ASSERT_EQ(access.info->responseCode, 0);
    EXPECT_EQ(access.info->responseData.toMap().value(QStringLiteral("exprect")).toInt(), 0);
    const QString ak = access.info->responseData.toMap().value(QStringLiteral("accessToken")).toString();
    // 10005 maps to 210005. The token was handed out moments ago, so the refusal can only be about
    // its age.
    EXPECT_EQ(
        run([&](auto done) { client.qvOAuth2ServiceGetUserInfoWithAkToken(ak, done); }).info->responseCode,
        210005);
    EXPECT_EQ(run([&](auto done) {
                  client.qvOAuth2ServiceGetUserInfoWithAkToken("ak-never", done);
              }).info->responseCode,
              210011);
}

TEST_F(CloudClient, TimeOutAndRefusalAnswerNoReply) {
    // 300 ms against a scripted delay of 3000 ms leaves a wide margin, so a slow machine does not
    // change the outcome.
    QVInterfaceManage impatient(configFor(stub.base(), 300));
    stub.script({{QStringLiteral("/api/v1/getBindList"), QJsonObject{{"delay_ms", 3000}}}});
    // The token is not a real one, but that does not matter: an answer from the service would
    // carry a code of its own, and 229999 shows that none arrived in time.
    const Call slow = run([&](auto done) { impatient.qvOAuth2ServiceGetBindListWithAkToken("x", done); });
    EXPECT_EQ(slow.completions, 1);
    EXPECT_EQ(slow.info->responseCode, 229999);

    // The time-out is for a stalled exchange: a slow reply that keeps coming is not cut (2 s without a byte
    // would end it; 3 s in small pieces does not).
    QVInterfaceManage patient(configFor(stub.base(), 1500));
    stub.script({{QStringLiteral("/api/app/getDeviceInfoByBC"),
                  QJsonObject{{"trickle_ms", 3000}, {"pad_bytes", 200}}},
                 {QStringLiteral("/api/v1/getBindList"), QJsonObject{{"delay_ms", 4000}}}});
    EXPECT_EQ(
        run([&](auto done) { patient.qvOAuth2GetDeviceInfoByBC("BIND-0001", done); }).info->responseCode, 0);
    EXPECT_EQ(
        run([&](auto done) { patient.qvOAuth2ServiceGetBindListWithAkToken("x", done); }).info->responseCode,
        229999);

    QTcpServer probe;  // a port that was free a moment ago: nothing listens on it
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    QVInterfaceManage nobody(configFor(QStringLiteral("https://127.0.0.1:%1").arg(port)));
    const Call refused = run([&](auto done) { nobody.qvOAuth2GetAccessToken("r", done); });
    EXPECT_EQ(refused.completions, 1);
    EXPECT_EQ(refused.info->responseCode, 229999);
}

// A sign-in to a service that stays silent ends with no reply once the POST time-out has passed with nothing
// moving, not seconds later: after the request went out (the stub reads it and waits a minute), and during
// the handshake (a port that accepts the connection and says nothing). Both run at once, with the client's
// own time-outs.
TEST_F(CloudClient, ASilentServiceEndsTheSignInAtThePostTimeOut) {
    stub.script({{QStringLiteral("/OAuth/authorize"), QJsonObject{{"delay_ms", 60000}}}});
    QTcpServer mute;  // the kernel completes the connection; nobody reads or answers
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    struct Case {
        const char *name;
        QString base;
    };
    const Case cases[] = {
        {"request sent, no reply", stub.base()},
        {"connected, no handshake", QStringLiteral("https://127.0.0.1:%1").arg(mute.serverPort())}};
    // The state of one sign-in. ms stays at -1 until the completion has run, which is how the wait
    // below tells a pending call from a finished one.
    struct Wait {
        std::unique_ptr<QVInterfaceManage> client;
        QElapsedTimer clock;
        int64_t ms = -1;
        int64_t code = 0;
    };
    // A fixed array, because each completion holds a reference to its element; a container that
    // moved its elements while growing would leave those references dangling.
    Wait waits[std::size(cases)];
    auto user = std::make_shared<QVNasServiceUserInfo>();
    user->areaCode = QStringLiteral("86");
    user->userName = QStringLiteral("13800000000");
    user->password = QStringLiteral("lantern-42");
    for (size_t i = 0; i < std::size(cases); ++i) {
        Wait &w = waits[i];
        w.client = std::make_unique<QVInterfaceManage>(configFor(cases[i].base));  // its own time-outs
        // Started before the call, so the measured time can only include more than the client's
        // own wait, never less beyond rounding.
        w.clock.start();
        w.client->qvOAuth2ServiceLogin(user, [&w](const QVNasResponseInfoPtr &r) {
            w.ms = w.clock.elapsed();
            w.code = r->responseCode;
        });
    }
    // The silence after the request starts when the stub has it: getting it there (a TLS handshake with a
    // separate process) takes what the machine gives it, so the first wait is measured from then.
    int64_t requestSeenMs = -1;
    // Polls for two things at once: the moment the stub first reports the request, and the end of
    // both sign-ins. The first is recorded once and then left alone.
    ASSERT_TRUE(spinUntil(
        [&] {
            if (requestSeenMs < 0 && !stub.events("request").isEmpty())
                requestSeenMs = waits[0].clock.elapsed();
            return waits[0].ms >= 0 && waits[1].ms >= 0;
        },
        60000));
    ASSERT_GE(requestSeenMs, 0);
    // If the request is seen at 400 ms and the sign-in ends at 8450 ms, the silence is 8050 ms.
    // The mute port never answers the handshake, so there the whole wait counts.
    const int64_t silence[] = {waits[0].ms - requestSeenMs, waits[1].ms};  // the second never connects
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(waits[i].code, QVInterfaceManage::kNoReply);
        // Both clocks count whole milliseconds: the client's may call 8000 what this one calls 7999.
        EXPECT_GE(waits[i].ms, QVInterfaceManage::kPostTimeoutMs - 1);
        // Before, curl's low-speed check (averaged over its last seconds) held it about six seconds longer.
        EXPECT_LT(silence[i], QVInterfaceManage::kPostTimeoutMs + 3000);
        std::printf("[ measured ] %s: %lld ms, %lld ms of it silent (time-out %d ms)\n", cases[i].name,
                    static_cast<long long>(waits[i].ms), static_cast<long long>(silence[i]),
                    QVInterfaceManage::kPostTimeoutMs);
    }
    // A count of one also shows that a sign-in that timed out was not sent a second time.
    EXPECT_EQ(stub.events("request").size(), 1);  // the stub saw the request: the wait began after it
}

// Eight threads start the same request at once. The completions only touch counters that outlive
// the wait, and the threads are joined first, so all eight calls have been made before the wait
// begins.
TEST_F(CloudClient, CompletesOnceOnMainFromAnyThread) {
    std::atomic<int> completions{0};
    std::atomic<bool> allOnMain{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            client.qvOAuth2GetDeviceInfoByBC(
                QStringLiteral("BIND-0001"), [&](const QVNasResponseInfoPtr &info) {
                    // Once false, the flag stays false, so a single completion on another thread
                    // or with an error cannot be hidden by later good ones.
                    allOnMain = allOnMain && plat::isMainThread() && info->responseCode == 0;
                    ++completions;
                });
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_TRUE(fwtest::spinUntil([&] { return completions == 8; }, 30000));
    // The condition never holds, so this keeps the queue running for another 200 ms. A completion
    // delivered twice would show up as a ninth count.
    fwtest::spinUntil([] { return false; }, 200);
    EXPECT_EQ(completions, 8);
    EXPECT_TRUE(allOnMain);
}

TEST_F(CloudClient, CallersOnEveryThreadShareOneKeptAliveConnection) {
    // Taken as a baseline, so that the check at the end counts only handshakes made by the calls
    // in this test.
    const int before = stub.events("handshake").size();
    // A plain int is enough: the completions run on the main thread, which is also where the test
    // reads it.
    int completions = 0;
    for (int i = 0; i < 6; ++i) {
        std::thread caller([&] {
            client.qvOAuth2GetDeviceInfoByBC(QStringLiteral("BIND-0001"),
                                             [&](const QVNasResponseInfoPtr &info) {
                                                 EXPECT_EQ(info->responseCode, 0);
                                                 ++completions;
                                             });
        });
        caller.join();
        // Each call is finished before the next thread starts, so the connection is idle and can
        // be reused. Overlapping requests could need more than one and would make the exact count
        // meaningless.
        ASSERT_TRUE(fwtest::spinUntil([&] { return completions == i + 1; }, 20000));
    }
    EXPECT_EQ(stub.events("handshake").size() - before, 1);
    EXPECT_EQ(stub.events("request").size(), 6);
}

TEST_F(CloudClient, DestroyingTheClientDropsPendingCompletions) {
    // The delay keeps the first exchange open long enough for the client to be destroyed in the
    // middle of it.
    stub.script({{QStringLiteral("/api/v1/getBindList"), QJsonObject{{"delay_ms", 1500}}}});
    auto doomed = std::make_unique<QVInterfaceManage>(configFor(stub.base()));
    std::atomic<int> completions{0};
    auto count = [&](const QVNasResponseInfoPtr &) { ++completions; };
    doomed->qvOAuth2ServiceGetBindListWithAkToken(QStringLiteral("x"), count);
    // The second request comes from another thread, so work handed over by both kinds of caller is
    // pending. Joining here ensures that no call is still inside the client when it is destroyed.
    std::thread([&] { doomed->qvOAuth2ServiceGetBindListWithAkToken(QStringLiteral("y"), count); }).join();
    // Wait until the first request is in the stub's hands, then destroy the client mid-exchange.
    ASSERT_TRUE(fwtest::spinUntil([&] { return !stub.events("request").isEmpty(); }, 20000));
    doomed.reset();
    // Waits 2500 ms, longer than the 1500 ms delay, so a completion that survived the client would
    // have had time to run.
    fwtest::spinUntil([] { return false; }, 2500);
    EXPECT_EQ(completions, 0);
    // The stub is still fine for a new client.
    EXPECT_EQ(run([&](auto done) { client.qvOAuth2GetDeviceInfoByBC("BIND-0001", done); }).info->responseCode,
              0);
}

TEST(CloudClientUrls, OnlyHttpsIsSpokenAndBadUrlsAnswerNoReply) {
    QTcpServer plain;  // would see a connection if the client spoke plain HTTP
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    struct Case {
        QString base;
        const char *why;
    };
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:%1").arg(plain.serverPort()), "plain http"},
        {QStringLiteral("ftp://127.0.0.1:%1").arg(plain.serverPort()), "another scheme"},
        {QStringLiteral("https://127.0.0.1:%1 x").arg(plain.serverPort()), "not a URL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        QVInterfaceManage client(configFor(c.base));
        const Call r = run([&](auto done) { client.qvOAuth2GetAccessToken("r", done); });
        EXPECT_EQ(r.completions, 1);
        // A URL that is refused before anything is sent follows the same rule as a real exchange:
        // one completion, on the main thread.
        EXPECT_TRUE(r.onMain);
        EXPECT_EQ(r.info->responseCode, 229999);
        // Gives a connection 200 ms to turn up at the listening port. The code alone would not
        // show this, since a failed exchange over plain HTTP would also answer 229999.
        EXPECT_FALSE(plain.waitForNewConnection(200));
    }
}

TEST(CloudClientSignature, StubWithAnotherKeyRefusesTheSignature) {
    CloudStub stub("good", {QStringLiteral("--key"), QStringLiteral("0000000000000000000000000000000")});
    ASSERT_GT(stub.port(), 0);
    QVInterfaceManage client(configFor(stub.base()));
    EXPECT_EQ(run([&](auto done) { client.qvOAuth2GetAccessToken("r", done); }).info->responseCode, 210001);
    // The default stub answers this same bind code with 0, so 210001 here shows that the signature
    // is checked before the code is looked up.
    EXPECT_EQ(run([&](auto done) { client.qvOAuth2GetDeviceInfoByBC("BIND-0001", done); }).info->responseCode,
              210001);
}

TEST(CloudClientTls, UntrustedLeavesAnswerNoReplyAndSendNothing) {
    for (const char *leaf : {"stray", "wrong-name"}) {
        SCOPED_TRACE(leaf);
        CloudStub stub(leaf);
        ASSERT_GT(stub.port(), 0);
        QVInterfaceManage client(configFor(stub.base()));
        const Call r =
            run([&](auto done) { client.qvOAuth2GetDeviceInfoByBC(QStringLiteral("BIND-0001"), done); });
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.info->responseCode, 229999);
        // The connection ends during the TLS handshake, so the request, with its signature and
        // query, never leaves the client.
        EXPECT_TRUE(stub.events("request").isEmpty());
    }
    // Without the injected root, the system CAs alone do not trust the test chain either.
    CloudStub stub;
    // Keeps the default TLS settings and changes only the base URLs, so the system's roots are all
    // it has to judge the stub's certificate by.
    QVInterfaceManage::Config plain;
    plain.oauthBase = plain.accountBase = stub.base();
    QVInterfaceManage client(plain);
    EXPECT_EQ(run([&](auto done) { client.qvOAuth2GetAccessToken("r", done); }).info->responseCode, 229999);
    EXPECT_TRUE(stub.events("request").isEmpty());
}

}  // namespace

namespace {

// Checks the parser without a network. A code counts only if it is a JSON number, whole and within
// 64 bits; a string, null, a fraction such as 2.5 or a value like 1e300 is treated as no reply
// rather than rounded or cut.
TEST(CloudReplyBody, OnlyAWholeErrorCodeIsAnAnswer) {
    struct Case {
        const char *body;
        int64_t code;
    };
    const Case cases[] = {
        {R"({"error_code": 0, "data": [1]})", 0},
        {R"({"error_code": 12})", 200012},
        {R"({"error_code": -12})", -12},
        {R"({"error_code": 9007199254740992})", 200000 + 9007199254740992LL},
        {R"({"error_code": 1e300})", 229999},
        {R"({"error_code": -1e300})", 229999},
        {R"({"error_code": 2.5})", 229999},
        {R"({"error_code": "7"})", 229999},
        {R"({"error_code": null})", 229999},
        {R"("fragment")", 229999},
        {"", 229999},
        {"{\"error_code\": 0", 229999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const QVNasResponseInfoPtr info = QVInterfaceManage::replyResponseInfo(QByteArray(c.body));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->responseCode, c.code);
        EXPECT_EQ(info->clientCommand, 0);
    }
}

}  // namespace

namespace {

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
  public:
    // Whether the variable was set is stored apart from its value, because qgetenv returns an
    // empty array both for an unset variable and for one set to nothing. Only the name's pointer
    // is kept, so the name must outlive the object.
    ScopedEnv(const char *name, const char *value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_old = qgetenv(name);
        if (value != nullptr)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Puts back the earlier state exactly, including "not set", so one table row cannot leak into
    // the next or into another test.
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(CloudClientEnvironment, BaseUrlAndRootComeFromTheEnvironmentOrAreIgnored) {
    const QString compiled = QStringLiteral(QV_CLOUD_OAUTH_BASE);
    // The number of system roots differs between machines, so the table gives only how many a row
    // adds to it.
    const qsizetype systemRoots = QSslConfiguration::defaultConfiguration().caCertificates().size();
    struct Case {
        const char *url;
        const char *ca;
        const char *base;  // null: the compiled-in one
        int addedRoots;
    };
    // Held in a named variable because the table stores a pointer into it, which has to stay valid
    // for the whole loop.
    const QByteArray root = QV_TEST_CERT_DIR "/root.pem";
    // A URL is taken only as a bare https base, with a single trailing slash dropped; a path, user
    // name, query or other scheme leaves the compiled-in URL in force. The CA file is judged
    // separately: the key file exists but adds no certificate, so the root count stays the same.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 0},
        {"https://127.0.0.1:4431", nullptr, "https://127.0.0.1:4431", 0},
        {"https://cloud.example:8443/", nullptr, "https://cloud.example:8443", 0},
        {"http://127.0.0.1:4431", nullptr, nullptr, 0},
        {"https://127.0.0.1:4431/api", nullptr, nullptr, 0},
        {"https://user:pw@127.0.0.1:4431", nullptr, nullptr, 0},
        {"https://127.0.0.1:4431?x=1", nullptr, nullptr, 0},
        {"not a url", nullptr, nullptr, 0},
        {nullptr, root.constData(), nullptr, 1},
        {nullptr, "/nonexistent/roots.pem", nullptr, 0},
        {nullptr, QV_TEST_CERT_DIR "/server.key", nullptr, 0},
    };
    plat::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url ? c.url : "-") + " " + (c.ca ? c.ca : "-"));
        // Both variables are set or removed for every row, so values from the machine's own
        // environment cannot affect the result.
        ScopedEnv url(QVInterfaceManage::kCloudUrlVariable, c.url);
        ScopedEnv ca(QVInterfaceManage::kCloudCaVariable, c.ca);
        const QVInterfaceManage::Config cfg = QVInterfaceManage::defaultConfig();
        const QString want = c.base ? QString::fromLatin1(c.base) : compiled;
        EXPECT_EQ(cfg.oauthBase, want);
        EXPECT_EQ(cfg.accountBase, want);
        EXPECT_EQ(cfg.tls.caCertificates().size(), systemRoots + c.addedRoots);
    }
    // Every refusal said why.
    int refused = 0;
    for (const QString &line : log.lines())
        if (line.contains(QLatin1String("ignored")) || line.contains(QLatin1String("no PEM"))) ++refused;
    // Five URLs and two CA files are refused. A line is counted once even if it contains both
    // phrases.
    EXPECT_EQ(refused, 7);
}

TEST(CloudClientEnvironment, QRSignInEndpointsComeFromTheEnvironmentOrAreIgnored) {
    struct Case {
        const char *url;
        const char *broker;
        const char *host;  // "": the compiled-in one
        const char *brokerUri;
    };
    // The service host comes out without its scheme: the port is kept when given, a trailing slash
    // goes, and an IPv6 address keeps its brackets. A broker needs the ssl scheme and an explicit
    // port, and stays a complete URI. The two are judged independently of each other.
    const Case cases[] = {
        {nullptr, nullptr, "", ""},
        {"https://127.0.0.1:4431", nullptr, "127.0.0.1:4431", ""},
        {"https://cloud.example/", nullptr, "cloud.example", ""},
        {"https://[::1]:4431", nullptr, "[::1]:4431", ""},
        {"http://127.0.0.1:4431", nullptr, "", ""},
        {nullptr, "ssl://127.0.0.1:61614", "", "ssl://127.0.0.1:61614"},
        {"https://127.0.0.1:4431", "ssl://127.0.0.1:1883", "127.0.0.1:4431", "ssl://127.0.0.1:1883"},
        {nullptr, "tcp://127.0.0.1:61614", "", ""},
        {nullptr, "ssl://127.0.0.1", "", ""},
        {nullptr, "ssl://user:pw@127.0.0.1:61614", "", ""},
        {nullptr, "ssl://127.0.0.1:61614/x", "", ""},
        {nullptr, "ssl://broker.long-name.example:61614", "", ""},  // 33 characters
    };
    plat::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url ? c.url : "-") + " " + (c.broker ? c.broker : "-"));
        ScopedEnv url(QVInterfaceManage::kCloudUrlVariable, c.url);
        ScopedEnv broker(cloud::kQRBrokerVariable, c.broker);
        const cloud::QRLoginEndpoints e = cloud::qrLoginEndpoints();
        EXPECT_EQ(e.serviceHost, QString::fromLatin1(c.host));
        EXPECT_EQ(e.brokerUri, QString::fromLatin1(c.brokerUri));
    }
    int refused = 0;
    for (const QString &line : log.lines())
        if (line.contains(QLatin1String("ignored"))) ++refused;
    // One service URL and five broker URIs are refused; rows that leave a variable unset must log
    // no refusal.
    EXPECT_EQ(refused, 6);
}

TEST(CloudClientEnvironment, TheNamedRootIsCheckedAgainstTheService) {
    CloudStub stub;
    ASSERT_GT(stub.port(), 0);
    const QByteArray base = stub.base().toLatin1();
    ScopedEnv url(QVInterfaceManage::kCloudUrlVariable, base.constData());
    // The same service is tried twice, first with the root that signed its certificate and then
    // with an unrelated one. Only the CA file differs, so it alone decides between 0 and no reply.
    for (const auto &[file, code] :
         {std::pair{"/root.pem", int64_t{0}}, std::pair{"/stray.pem", QVInterfaceManage::kNoReply}}) {
        SCOPED_TRACE(file);
        const QByteArray path = QByteArray(QV_TEST_CERT_DIR) + file;
        ScopedEnv ca(QVInterfaceManage::kCloudCaVariable, path.constData());
        // Built inside the loop, after the CA variable is set, because the configuration is read
        // from the environment at this moment.
        QVInterfaceManage client(QVInterfaceManage::defaultConfig());
        auto user = std::make_shared<QVNasServiceUserInfo>();
        user->areaCode = QStringLiteral("86");
        user->userName = QStringLiteral("13800000000");
        user->password = QStringLiteral("lantern-42");
        const Call r = run([&](auto done) { client.qvOAuth2ServiceLogin(user, done); });
        EXPECT_EQ(r.info->responseCode, code);
    }
    // The stray root let nothing through: one request, from the trusted run.
    EXPECT_EQ(stub.events("request").size(), 1);
}

}  // namespace
