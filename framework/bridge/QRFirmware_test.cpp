// QR-code login and firmware requests over the scripted SDK: one table of request x SDK outcome -> answer
// code, data, SDK call and thread; the pushed auth code against the link layer's strict decoder; the
// one-shot handlers on main; the login context under concurrent create, start, stop and release; the
// firmware progress routing; and the device initialisation task.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>
#include <type_traits>

#include "broker/broker_test_util.h"
#include "link/base64.h"
#include "model/QVClientSDKTools.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/CloudEndpoints.h"
#include "platform/CloudSecrets.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "service/QVNasFWOTAService.h"
#include "service/QVNasInitDeviceService.h"

using namespace fwtest;
using namespace fwtest::rows;

namespace {

static_assert(!std::is_default_constructible_v<QVNasInitDeviceTaskManage>,
              "a device task is made only with its status and address");

// The row's check of a start request's answer. The size makes the three keys a fixed set, so a
// failed start must still carry them, with empty texts and 0. The pointers are captured as they
// are, so callers pass literals.
Check authData(const char *url, const char *id, int expiry) {
    return [=](const QVNasResponseInfo &r) {
        const QVariantMap m = r.responseData.toMap();
        EXPECT_EQ(m.value("authUrl").toString(), QString::fromUtf8(url));
        EXPECT_EQ(m.value("authId").toString(), QString::fromUtf8(id));
        EXPECT_EQ(m.value("expectTime").toInt(), expiry);
        EXPECT_EQ(m.size(), 3);
    };
}

// A key missing from the map also reads as 0 here, so the rows that expect (0, 0) accept both an
// absent and a zero value.
Check requestInfo(int platform, int os) {
    return [=](const QVNasResponseInfo &r) {
        const QVariantMap m = r.responseData.toMap();
        EXPECT_EQ(m.value("platform").toInt(), platform);
        EXPECT_EQ(m.value("os").toInt(), os);
    };
}

// The answer must hold an object even when the request failed, with false, an empty version and 0
// as its values. The assertion ends only this check on a null pointer, before the fields are read.
Check ota(bool newer, bool forced, const char *version, int64_t size) {
    return [=](const QVNasResponseInfo &r) {
        const auto info = r.responseData.value<QVNasDeviceOtaInfoPtr>();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->isHaveNewVersion, newer);
        EXPECT_EQ(info->isNeedForceUpdate, forced);
        EXPECT_EQ(info->version(), QString::fromUtf8(version));
        EXPECT_EQ(info->fileSize, size);
    };
}

class QRFirmwareCommands : public ServiceOnFake {
  protected:
    // The sign-in is released while the service still runs, then the two handlers are dropped,
    // since they can refer to locals of a test that has returned. The base class comes last
    // because it takes down what the release needs.
    void TearDown() override {
        answerOf([](auto d) { return broker().qvNasqvQRCodeServiceReleaseCompletion(d); });
        broker().setQvQrcodeSendRefreshTokenHandel(nullptr);
        broker().setQvQrcodeSendUserHandel(nullptr);
        ServiceOnFake::TearDown();
    }
    // Runs a request to its answer and checks that it came once, on main.
    QVNasResponseInfoPtr run(const Send &send) {
        // The completion writes into these locals and raises the count last, so the response and
        // the thread flag are set by the time the wait sees a call.
        std::atomic<bool> onMain{false};
        std::atomic<int> calls{0};
        QVNasResponseInfoPtr response;
        send([&](const QVNasResponseInfoPtr &r) {
            onMain = plat::isMainThread();
            response = r;
            ++calls;
        });
        EXPECT_TRUE(spinUntil([&] { return calls.load() > 0; }));
        // Draining after the first answer lets a second one show up in the count; without it an
        // answer given twice could pass as one.
        drain();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_TRUE(onMain);
        return response;
    }
};

// The rows share one login context and must keep their order: those before 333 need it absent, 333
// makes it, 334 to 336 use it, 338 releases it, and the 334 after that must find none again.
TEST_F(QRFirmwareCommands, EachRequestAnswersItsCodeAndDataOnMain) {
    auto &b = broker();
    const std::string caches = plat::Paths::cacheLocation().toStdString();
    // 70 bytes whose 64th byte is inside a character: 63 bytes go.
    const QString nick = QString(63, 'a') + QString::fromUtf8("é") + QString(5, 'b');
    // All of it is ASCII, so the cut at 1,024 bytes falls between two characters and exactly 1,024
    // of the 1,030 remain.
    const QString image = QString(1030, 'i');
    // Ends before the device type so that each row can add its own digit: 4 is refused with -1, 3
    // is accepted.
    const QString scanned = "https://127.0.0.1/sl/a?code=AB12&deviceType=";
    // A row gives its name, its script, the request, the command number, the answer's code, the
    // data check, the SDK function and its arguments. A positive SDK result is answered with
    // 100000 added (13109 gives 113109), while 0 and -1 stay as they are. No function means that
    // the SDK must not be called, and an empty argument list leaves the arguments unchecked.
    const Row rows[] = {
        {"332 init",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceInitCompletion(d); },
         332,
         0,
         noData,
         "ppc_qvsl_init",
         {cloud::appId().toStdString(), cloud::signingKey().toStdString(), "3"}},
        {"332 refused",
         result("ppc_qvsl_init", -1),
         [&](auto d) { return b.qvNasQRCodeServiceInitCompletion(d); },
         332,
         -1,
         noData,
         "ppc_qvsl_init",
         {}},
        {"334 before any 333",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceStartRequestCompletion(d); },
         334,
         -1,
         authData("", "", 0),
         nullptr,
         {}},
        {"336 before any 333",
         {},
         [&](auto d) { return b.qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId("id1", {}, d); },
         336,
         -1,
         noData,
         "ppc_qvsl_set_auth_listener",
         {"id1"}},
        {"337 before any 333",
         {},
         [&](auto d) { return b.qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId("id1", {}, d); },
         337,
         -1,
         noData,
         "ppc_qvsl_set_user_info_listener",
         {"id1"}},
        {"335 without a context",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceStopRequestCompletion(d); },
         335,
         0,
         noData,
         nullptr,
         {}},
        {"338 without a context",
         {},
         [&](auto d) { return b.qvNasqvQRCodeServiceReleaseCompletion(d); },
         338,
         0,
         noData,
         nullptr,
         {}},
        {"333 create in the caches folder",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); },
         333,
         0,
         noData,
         "ppc_qvsl_QVSLRA_create",
         {"0", "3", caches}},
        {"334 start",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceStartRequestCompletion(d); },
         334,
         0,
         authData("https://127.0.0.1/sl/a?code=AB12&deviceType=3", "auth0123456789", 120),
         "ppc_qvsl_request_auth_start",
         {}},
        {"334 a service error",
         result("ppc_qvsl_request_auth_start", 13109),
         [&](auto d) { return b.qvNasQRCodeServiceStartRequestCompletion(d); },
         334,
         113109,
         authData("", "", 0),
         "ppc_qvsl_request_auth_start",
         {}},
        {"336 listener",
         {},
         [&](auto d) {
             return b.qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId("auth0123456789", {}, d);
         },
         336,
         0,
         noData,
         "ppc_qvsl_set_auth_listener",
         {"auth0123456789"}},
        {"335 stop",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceStopRequestCompletion(d); },
         335,
         0,
         noData,
         "ppc_qvsl_request_auth_stop",
         {}},
        {"338 release",
         {},
         [&](auto d) { return b.qvNasqvQRCodeServiceReleaseCompletion(d); },
         338,
         0,
         noData,
         "ppc_qvsl_QVSLRA_release",
         {}},
        {"334 after 338",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceStartRequestCompletion(d); },
         334,
         -1,
         authData("", "", 0),
         nullptr,
         {}},
        {"339 deviceType=4",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceGetRequestInfo(scanned + "4", d); },
         339,
         -1,
         requestInfo(0, 0),
         "ppc_qvsl_get_request_info",
         {(scanned + "4").toStdString()}},
        {"339 deviceType=3",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceGetRequestInfo(scanned + "3", d); },
         339,
         0,
         requestInfo(0, 3),
         "ppc_qvsl_get_request_info",
         {}},
        {"339 without deviceType",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceGetRequestInfo("https://127.0.0.1/sl/a?code=AB12", d); },
         339,
         0,
         requestInfo(0, 3),
         "ppc_qvsl_get_request_info",
         {}},
        {"339 no reply",
         result("ppc_qvsl_get_request_info", 20000),
         [&](auto d) { return b.qvNasQRCodeServiceGetRequestInfo(scanned + "3", d); },
         339,
         120000,
         requestInfo(0, 0),
         "ppc_qvsl_get_request_info",
         {}},
        {"340 cut at a character within 64 and 1,024 bytes",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceSendUserInfo(nick, image, scanned + "3", d); },
         340,
         0,
         noData,
         "ppc_qvsl_send_user_info",
         {(scanned + "3").toStdString(), std::string(63, 'a'), std::string(1024, 'i')}},
        {"341 every UTF-8 byte in Base64",
         {},
         [&](auto d) { return b.qvNasQRCodeServiceSendAuthCode(QString::fromUtf8("Äb"), scanned + "3", d); },
         341,
         0,
         noData,
         "ppc_qvsl_send_auth_code",
         {(scanned + "3").toStdString(), "w4Ri"}},
        {"153 nothing newer",
         {},
         [&](auto d) { return b.qvNasOTA2HasLatestFWVersionWithLanguage("en", "127.0.0.2", d); },
         153,
         0,
         ota(false, false, "", 0),
         "ppc_OTA2HasLatestVersion",
         {"en", "127.0.0.2", "4242"}},
        {"153 forced",
         [](FakeDeviceSdk &f) {
             // A positive result does not empty the data here: 10284 is answered as 110284
             // together with the version found, whereas the row with 20003 answers 120003 with
             // empty data.
             f.script("ppc_OTA2HasLatestVersion", 10284);
             // The size is 1,048,576 and must arrive unchanged, next to both flags set and the
             // version text.
             f.editFirmware(
                 [](auto &s) { (s.force = 1, s.status = 1, s.version = "3.0.1", s.size = 1 << 20); });
         },
         [&](auto d) { return b.qvNasOTA2HasLatestFWVersionWithLanguage("en", QString(), d); },
         153,
         110284,
         ota(true, true, "3.0.1", 1 << 20),
         "ppc_OTA2HasLatestVersion",
         {"en", ""}},
        {"153 failed",
         result("ppc_OTA2HasLatestVersion", 20003),
         [&](auto d) { return b.qvNasOTA2HasLatestFWVersionWithLanguage("en", "127.0.0.2", d); },
         153,
         120003,
         ota(false, false, "", 0),
         "ppc_OTA2HasLatestVersion",
         {}},
        {"154 already running",
         result("qvota_update", 10285),
         [&](auto d) { return b.qvNasSetOTA2UpgradeWithIp("127.0.0.2", {}, d); },
         154,
         110285,
         noData,
         "qvota_update",
         {}},
        {"154 timed out",
         result("qvota_update", 20001),
         [&](auto d) { return b.qvNasSetOTA2UpgradeWithIp("127.0.0.2", {}, d); },
         154,
         120001,
         noData,
         "qvota_update",
         {}},
        {"156 nothing running",
         {},
         [&](auto d) { return b.qvNasOTA2ListenWithIp("127.0.0.2", {}, d); },
         156,
         0,
         noData,
         "ota_listen",
         {"127.0.0.2"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the function's result back to 0 before the row's own script runs, so that a failure
        // scripted by an earlier row, such as the -1 of the refused 332, does not carry over.
        fake->script(row.sdkFunction ? row.sdkFunction : "", 0);
        // A fresh firmware script for each row: without it the version of the forced 153 would
        // still be there for the failed 153, which expects none.
        fake->editFirmware([](auto &s) { s = FakeDeviceSdk::FirmwareScript{}; });
        if (row.script) row.script(*fake);
        // This is the number the first 153 row expects as the third SDK argument, "4242".
        bridge().setSrcToken(4242);
        // The fake keeps its calls across rows, so the count taken here marks where this row's own
        // calls begin.
        const size_t before = fake->calls().size();
        QVNasRequestInfoPtr req;
        // The request object is kept on its way through, because the command number is checked on
        // the request as well as on its answer.
        const auto response = run([&](QVNasCompletionBlock done) { return req = row.send(std::move(done)); });
        ASSERT_TRUE(req);
        EXPECT_EQ(req->clientCommand, row.command);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->clientCommand, row.command);
        EXPECT_EQ(response->responseCode, row.code);
        row.check(*response);
        const auto all = fake->calls();
        const std::vector<FakeDeviceSdk::Call> made(all.begin() + static_cast<long>(before), all.end());
        // Rows such as 335 without a context must be answered without reaching the SDK. The
        // message reads the first call only when the check fails, and then there is one.
        if (row.sdkFunction == nullptr) {
            EXPECT_TRUE(made.empty()) << "the SDK was called: " << made.front().fn;
            continue;
        }
        // Exactly one SDK call per request; the assertion also guards the reads of the first
        // element below.
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].fn, row.sdkFunction);
        // The test runs on main, so the SDK call must have been made on another thread, although
        // the answer comes back on main.
        EXPECT_NE(made[0].thread, std::this_thread::get_id()) << "the SDK call ran on main";
        // A row names leading arguments only: the first 153 row checks three, the forced one two.
        for (size_t i = 0; i < row.sdkArgs.size() && i < made[0].args.size(); ++i)
            EXPECT_EQ(made[0].args[i], row.sdkArgs[i]) << "argument " << i;
    }
    // Checked once for the whole table, so it covers the 334 sent after the release, where a kept
    // pointer would be used again.
    EXPECT_EQ(fake->qrStaleUses(), 0);
}

// The environment's service, broker and root reach the SDK before its initialisation; without them the SDK
// keeps whatever it was given (a test's own stub, the compiled-in endpoints and trust).
TEST_F(QRFirmwareCommands, InitPointsTheSDKAtTheServiceAndBrokerTheEnvironmentNames) {
    // A null pointer stands for a variable that is not set.
    struct Case {
        const char *url;
        const char *broker;
        const char *ca;
        std::vector<std::string> endpoints;  // empty: no call
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {}},
        {"https://127.0.0.1:4431", nullptr, nullptr, {"127.0.0.1:4431", "<null>"}},
        {nullptr, "ssl://127.0.0.1:61614", nullptr, {"<null>", "ssl://127.0.0.1:61614"}},
        {"https://127.0.0.1:4431",
         "ssl://127.0.0.1:61614",
         "/etc/qv/root.pem",
         {"127.0.0.1:4431", "ssl://127.0.0.1:61614"}},
        {"http://127.0.0.1:4431", "tcp://127.0.0.1:1", nullptr, {}},
        {nullptr, nullptr, "/etc/qv/root.pem", {}},
    };
    // Null removes the variable instead of leaving it, so neither an earlier case nor the
    // environment the tests run in can reach the next case.
    const auto set = [](const char *name, const char *value) {
        if (value != nullptr)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url ? c.url : "-") + " " + (c.broker ? c.broker : "-") + " " +
                     (c.ca ? c.ca : "-"));
        set(cloud::kCloudUrlVariable, c.url);
        set(cloud::kQRBrokerVariable, c.broker);
        set(cloud::kCloudCaFileVariable, c.ca);
        // Only the calls made after this point belong to the case.
        const size_t before = fake->calls().size();
        EXPECT_EQ(run([](auto d) { return broker().qvNasQRCodeServiceInitCompletion(d); })->responseCode, 0);
        const auto all = fake->calls();
        // The names are collected in call order and compared as a whole, so a call too many, one
        // missing or one after the initialisation fails the case.
        std::vector<std::string> order;
        for (size_t i = before; i < all.size(); ++i) {
            order.push_back(all[i].fn);
            // In a case that expects no endpoints this comparison fails too, since the call has
            // arguments and the expected list is empty.
            if (all[i].fn == "ppc_qvsl_set_endpoints") {
                EXPECT_EQ(all[i].args, c.endpoints);
            }
            if (all[i].fn == "ppc_qvsl_set_ca") {
                EXPECT_EQ(all[i].args, std::vector<std::string>{c.ca});
            }
        }
        // With all three variables set the order is endpoints, root file, initialisation; with
        // none set the initialisation stands alone.
        std::vector<std::string> want;
        if (!c.endpoints.empty()) want.push_back("ppc_qvsl_set_endpoints");
        if (c.ca != nullptr) want.push_back("ppc_qvsl_set_ca");
        want.push_back("ppc_qvsl_init");
        EXPECT_EQ(order, want);
    }
    set(cloud::kCloudUrlVariable, nullptr);
    set(cloud::kQRBrokerVariable, nullptr);
    set(cloud::kCloudCaFileVariable, nullptr);
}

TEST_F(QRFirmwareCommands, TheCertificateFileIsTheUsersAlone) {
    const QString file = plat::Paths::cacheLocation() + "/qv_sert.pem";
    // Removed first so that the mode read below belongs to a file this create made, not to one
    // left by an earlier test.
    QFile::remove(file);
    ASSERT_EQ(run([](auto d) { return broker().qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    struct stat st {};
    ASSERT_EQ(stat(file.toUtf8().constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. 0600 is
    // read and write for the owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file with a wider mode is narrowed.
    ASSERT_EQ(chmod(file.toUtf8().constData(), 0644), 0);
    // The second create meets both a live context and the widened file, and has to answer 0 and
    // tighten the file all the same.
    ASSERT_EQ(run([](auto d) { return broker().qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    ASSERT_EQ(stat(file.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The refresh token is what the link layer's decoder makes of the pushed code, as far as it is UTF-8, and
// nothing (the empty text) when that decoder refuses it.
TEST_F(QRFirmwareCommands, APushedCodeDecodesStrictlyAndReachesItsHandlerOnceOnMain) {
    // The listener can only be registered on a context: without one the request answers -1 and no
    // push would have a handler.
    ASSERT_EQ(run([](auto d) { return broker().qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    struct Case {
        const char *pushed;
        const char *token;
    };
    // "QULD" decodes to the bytes 41 42 C3. C3 opens a two-byte character that never ends, so the
    // valid prefix is 2 bytes and the token is "AB". "/w==" decodes to the single byte FF, which
    // no UTF-8 text contains, so its prefix is 0 bytes and the token is empty.
    const Case cases[] = {
        {"QUJDRA==", "ABCD"},
        {"QUJDRA", ""},      // length not a multiple of 4
        {"QUJD RA=", ""},    // a space
        {"QUJD\nRA==", ""},  // a line break
        {"QU=DRA==", ""},    // an inner "="
        {"QUJDRB==", ""},    // bits set under the padding
        {"QUJDRA=A", ""},    // a character after the padding
        {"", ""},            // nothing at all
        {"w6k=", "é"},       // one two-byte character
        {"QULD", "AB"},      // "AB\xC3": the cut character is dropped
        {"/w==", ""},        // no valid prefix
    };
    // Captures from here to the end of the test, so that the log can be searched for the code and
    // the token after all cases.
    plat::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pushed);
        size_t n = 0;
        // The expected token is worked out with the link layer's own decoder. A null result means
        // the code was refused and leaves the expected text unset, which QString compares as equal
        // to the empty text.
        unsigned char *link = base64_decode(&n, 1024, c.pushed);
        QString expect;
        if (link != nullptr) {
            const auto *raw = reinterpret_cast<const char *>(link);
            // The bytes are cut to the valid prefix before the conversion, because fromUtf8 would
            // put a replacement character in place of a broken one instead of dropping it.
            expect = QString::fromUtf8(
                raw, static_cast<qsizetype>(QVClientSDKTools::validUtf8PrefixLength(raw, n)));
        }
        // Freeing null does nothing, so the refused codes can take the same path.
        std::free(link);
        EXPECT_EQ(expect, QString::fromUtf8(c.token)) << "the table agrees with the link layer";

        std::atomic<int> calls{0};
        std::atomic<bool> onMain{false};
        QString token;
        // Starts at a value the handler is not expected to give, so the 0 checked below must have
        // come from the handler.
        int64_t expiry = -1;
        // A handler serves one push only, so each case registers its own and waits for the 0
        // before pushing.
        ASSERT_EQ(run([&](auto d) {
                      return broker().qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
                          "auth0123456789",
                          [&](const QString &t, int64_t e) {
                              token = t;
                              expiry = e;
                              onMain = plat::isMainThread();
                              // Raised after the values are written, since the wait below looks at
                              // the count alone.
                              ++calls;
                          },
                          d);
                  })->responseCode,
                  0);
        // The fake returns the id of the thread it pushed from. It must not be this one, or the
        // check that the handler ran on main would show nothing.
        EXPECT_NE(fake->fireQrAuth(c.pushed), std::this_thread::get_id());
        ASSERT_TRUE(spinUntil([&] { return calls.load() > 0; }));
        fake->fireQrAuth(c.pushed);  // a second push finds no handler
        // A second delivery would be on its way to main at this point; after the drains it would
        // have been counted.
        drain();
        drain();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(token, expect);
        // Checked apart from the comparison above, which cannot tell an unset text from an empty
        // one. A refused code must give a token that is empty but set.
        EXPECT_FALSE(token.isNull());
        EXPECT_EQ(expiry, 0);
    }
    // Neither the pushed code nor its decoded token may reach the log; the first text is the start
    // shared by several of the codes above.
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains("QUJDRA")) << line.toStdString();
        EXPECT_FALSE(line.contains("ABCD")) << line.toStdString();
    }
}

TEST_F(QRFirmwareCommands, OnlyTheLastAuthHandlerIsCalledAndAFailedRegistrationKeepsIt) {
    auto &b = broker();
    // Two counters, so that a push which reaches the wrong handler is seen and not just counted.
    std::atomic<int> first{0}, second{0};
    // Before any context: -1, and the handler stays.
    EXPECT_EQ(run([&](auto d) {
                  return b.qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
                      "id", [&](const QString &, int64_t) { ++first; }, d);
              })->responseCode,
              -1);
    ASSERT_EQ(run([](auto d) { return broker().qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    // This registration succeeds and takes the place of the first handler, which was kept although
    // its own registration had failed.
    ASSERT_EQ(run([&](auto d) {
                  return b.qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
                      "id", [&](const QString &, int64_t) { ++second; }, d);
              })->responseCode,
              0);
    fake->fireQrAuth("QUJDRA==");
    // The first push uses up the second handler. This one must find none, and must not fall back
    // to the handler that was replaced.
    fake->fireQrAuth("QUJDRA==");
    ASSERT_TRUE(spinUntil([&] { return second.load() > 0; }));
    drain();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
}

TEST_F(QRFirmwareCommands, UserInfoReachesItsHandlerOnceOnMain) {
    ASSERT_EQ(run([](auto d) { return broker().qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    struct Case {
        const char *nick, *image;
        // Tells an unset nick name from an empty one, which a comparison of the two texts would
        // not.
        bool nickNull;
        QString wantNick;
    };
    // FF and FE cannot occur in UTF-8, so nothing of that name is valid and it stays unset, while
    // a name that was empty from the start is set and empty. In "Bo\xc3" the first two bytes are
    // valid and are kept.
    const Case cases[] = {
        {"Ann", "https://127.0.0.1/a.png", false, "Ann"},
        {"", "u", false, ""},                // an empty nick name is the empty text
        {"\xff\xfe", "u", true, QString()},  // no valid prefix: left unset
        {"Bo\xc3", "u", false, "Bo"},        // a cut last character is dropped
    };
    plat::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantNick.toStdString());
        std::atomic<int> calls{0};
        QVNasServiceUserInfoPtr user;
        bool onMain = false;
        // Registered again for each case, because the push of the case before has used up its
        // handler.
        ASSERT_EQ(run([&](auto d) {
                      return broker().qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(
                          "auth0123456789",
                          [&](const QVNasServiceUserInfoPtr &u) {
                              user = u;
                              onMain = plat::isMainThread();
                              ++calls;
                          },
                          d);
                  })->responseCode,
                  0);
        fake->fireQrUser(c.nick, c.image);
        ASSERT_TRUE(spinUntil([&] { return calls.load() > 0; }));
        // The same push again must not raise the count, as the handler is gone after the first.
        fake->fireQrUser(c.nick, c.image);
        drain();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_TRUE(onMain);
        // Stops here on a missing object, before its fields are read.
        ASSERT_TRUE(user);
        EXPECT_EQ(user->nickname.isNull(), c.nickNull);
        EXPECT_EQ(user->nickname, c.wantNick);
        EXPECT_EQ(user->uesrImage, QString::fromUtf8(c.image));
    }
    // The nick name and the picture's address are personal data and must not appear in any log
    // line.
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains("Ann")) << line.toStdString();
        EXPECT_FALSE(line.contains("a.png")) << line.toStdString();
    }
}

// A second create releases the first context instead of leaving it behind; a release while a start waits
// ends that start and frees the context only after the start returned.
TEST_F(QRFirmwareCommands, TheLoginContextIsReleasedOnceAndNeverUsedAfterItsRelease) {
    auto &b = broker();
    ASSERT_EQ(run([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    QVSLRA *const first = fake->qrContext();
    // The release count of 1 below, with a context still present, shows that this create released
    // the old context and kept the new one.
    ASSERT_EQ(run([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    EXPECT_NE(fake->qrContext(), nullptr);
    EXPECT_EQ(fake->callsOf("ppc_qvsl_QVSLRA_release").size(), 1u);
    (void)first;

    // Makes the fake's start call wait inside the SDK, which gives the release below a start to
    // interrupt.
    fake->editQr([](auto &s) { s.holdQrStart = true; });
    auto start = std::make_shared<Answer>();
    b.qvNasQRCodeServiceStartRequestCompletion(start->completion());
    // The start must be inside the SDK before the release is sent. If the release came first, the
    // start would find no context and answer -1 instead of the code of a stopped wait.
    ASSERT_TRUE(fake->waitQrStartsHeld(1, 5000));
    const auto release = run([&](auto d) { return b.qvNasqvQRCodeServiceReleaseCompletion(d); });
    EXPECT_EQ(release->responseCode, 0);
    ASSERT_TRUE(start->wait());
    // The SDK's 20000 with 100000 added, like every positive result.
    EXPECT_EQ(start->get()->responseCode, 120000);  // the stopped wait
    EXPECT_EQ(fake->qrContext(), nullptr);
    // Had the release freed the context while the start was still using it, the fake would have
    // counted that use here.
    EXPECT_EQ(fake->qrStaleUses(), 0);

    // Stop while a start waits: only the flag; the context stays.
    ASSERT_EQ(run([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    auto again = std::make_shared<Answer>();
    b.qvNasQRCodeServiceStartRequestCompletion(again->completion());
    // The hold is still on, so this start waits as the first one did; the stop must not overtake
    // it either.
    ASSERT_TRUE(fake->waitQrStartsHeld(1, 5000));
    EXPECT_EQ(run([&](auto d) { return b.qvNasQRCodeServiceStopRequestCompletion(d); })->responseCode, 0);
    ASSERT_TRUE(again->wait());
    EXPECT_EQ(again->get()->responseCode, 120000);
    // This is the difference from a release: the stop ends the waiting start, but the context can
    // be used for another one.
    EXPECT_NE(fake->qrContext(), nullptr);
    fake->editQr([](auto &s) { s.holdQrStart = false; });
}

// A sign-in still open when the service stops (the program quits on the QR page) is released with it, a
// waiting start ended first, and none is made until the service starts again: nothing of it outlives the
// service.
TEST_F(QRFirmwareCommands, StoppingTheServiceReleasesAnOpenSignInAndRefusesANewOne) {
    auto &b = broker();
    ASSERT_EQ(run([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    ASSERT_NE(fake->qrContext(), nullptr);
    fake->editQr([](auto &s) { s.holdQrStart = true; });
    auto start = std::make_shared<Answer>();
    b.qvNasQRCodeServiceStartRequestCompletion(start->completion());
    // The service is stopped only once the start is known to be waiting, so the stop has to deal
    // with a call in progress.
    ASSERT_TRUE(fake->waitQrStartsHeld(1, 5000));

    const auto stopped = answerOf([](auto done) { return broker().qvNasStopServiceWithCompletion(done); });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->responseCode, 0);
    // Kept in a variable and not asserted, so that on a failure the test goes on to the clean-up
    // below and leaves no start waiting.
    const bool ended = start->wait();
    EXPECT_TRUE(ended) << "the waiting start went on after the service stopped";
    // The answer may be read only if it came; the missing one has been reported above.
    if (ended) {
        EXPECT_EQ(start->get()->responseCode, 120000);
    }
    EXPECT_EQ(fake->qrContext(), nullptr);
    // The test sent no release of its own up to here, so this one was made by the stop, and only
    // once.
    EXPECT_EQ(fake->callsOf("ppc_qvsl_QVSLRA_release").size(), 1u);
    EXPECT_EQ(fake->qrStaleUses(), 0);
    fake->editQr([](auto &s) { s.holdQrStart = false; });
    if (!ended) {  // the sign-in was left open: end it here so that the next test starts clean
        answerOf([&](auto d) { return b.qvNasqvQRCodeServiceReleaseCompletion(d); });
        start->wait();
    }

    // One asked once the service has stopped (the login page shown while the program quits) is refused:
    // nothing of it is made.
    EXPECT_NE(run([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    EXPECT_EQ(fake->qrContext(), nullptr);
    // The one create is that of the beginning, so the refused request did not get as far as the
    // SDK.
    EXPECT_EQ(fake->callsOf("ppc_qvsl_QVSLRA_create").size(), 1u);

    // The service runs again (the fixture stops it at its end), and so does a sign-in.
    const auto again =
        answerOf([](auto done) { return broker().qvNasStartServiceWithGatewayIp("10.1.2.3", done); });
    // Starting the service must also lift the refusal, which the create below confirms.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->responseCode, 0);
    EXPECT_EQ(run([&](auto d) { return b.qvNasQRCodeServiceCreateCompletion(d); })->responseCode, 0);
    EXPECT_NE(fake->qrContext(), nullptr);
}

// Many workers create, start, stop and release at once (the sanitizers watch the handle): nothing uses a
// freed context, and after a last release nothing is left.
TEST_F(QRFirmwareCommands, ConcurrentLifecycleRequestsNeverUseAFreedContext) {
    auto &b = broker();
    // With the hold on, starts stay inside the SDK while creates, stops and releases arrive, which
    // is when a context could be freed under them.
    fake->editQr([](auto &s) { s.holdQrStart = true; });
    std::atomic<int> answered{0};
    const int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        // The completion only counts. The codes are left open, since a start answers differently
        // depending on which request reached the context before it.
        QVNasCompletionBlock done = [&](const QVNasResponseInfoPtr &) { ++answered; };
        // Forty requests give ten of each kind, sent in turn without waiting for an answer.
        switch (i % 4) {
            case 0:
                b.qvNasQRCodeServiceCreateCompletion(done);
                break;
            case 1:
                b.qvNasQRCodeServiceStartRequestCompletion(done);
                break;
            case 2:
                b.qvNasQRCodeServiceStopRequestCompletion(done);
                break;
            default:
                b.qvNasqvQRCodeServiceReleaseCompletion(done);
                break;
        }
    }
    // Held starts end by a stop or a release; a later release ends any that came after the last of those.
    for (int i = 0; i < 100 && answered.load() < rounds; ++i) {
        spinUntil([&] { return answered.load() >= rounds; }, 200);
        // Sent without a completion, so its answer is not counted and the count cannot pass the
        // number of requests above.
        if (answered.load() < rounds) b.qvNasqvQRCodeServiceReleaseCompletion({});
    }
    // Equality also rules out a request that was answered twice.
    ASSERT_EQ(answered.load(), rounds);
    // A create may have run after the last release, so one more is sent and awaited before the
    // checks that nothing is left.
    answerOf([&](auto d) { return b.qvNasqvQRCodeServiceReleaseCompletion(d); });
    EXPECT_EQ(fake->qrStaleUses(), 0);
    EXPECT_EQ(fake->qrContext(), nullptr);
    // The bridge must have dropped its handle as well, not only the fake its context.
    EXPECT_FALSE(bridge().hasQRCodeContext());
    fake->editQr([](auto &s) { s.holdQrStart = false; });
}

// ---- firmware progress ----

struct FirmwareProgress {
    // Guards the list, because reports arrive on a thread other than the one that reads them.
    std::mutex mu;
    std::vector<std::pair<int32_t, double>> seen;  // (request number, progress)
    // Once set it stays set, so a single report on main is enough to be noticed.
    std::atomic<bool> onMain{false};
    // The block keeps a pointer to this object, which therefore has to live until the request has
    // answered.
    QVNasFirmwareProgressBlock block() {
        return [this](const QVNasRequestInfoPtr &r, double p) {
            if (plat::isMainThread()) onMain = true;
            std::lock_guard<std::mutex> l(mu);
            seen.emplace_back(r->clientCommandSeq, p);
        };
    }
    // Returns a copy made under the lock, so the caller compares a list that no later report can
    // change.
    std::vector<std::pair<int32_t, double>> get() {
        std::lock_guard<std::mutex> l(mu);
        return seen;
    }
};

TEST_F(QRFirmwareCommands, UpdateReportsPercentsToItsOwnCallbackBeforeItsAnswer) {
    // Three percentages are scripted. The 100 expected at the end is not among them: it is added
    // when the update succeeds.
    fake->editFirmware([](auto &s) { s.updateReports = {0, 20, 65}; });
    FirmwareProgress progress;
    std::vector<std::pair<int32_t, double>> atAnswer;
    QVNasRequestInfoPtr req;
    const auto r = run([&](QVNasCompletionBlock done) {
        return req = broker().qvNasSetOTA2UpgradeWithIp("127.0.0.2", progress.block(),
                                                        [&, done](const QVNasResponseInfoPtr &resp) {
                                                            // The list is copied inside the completion, before
                                                            // the answer is passed on. A report that came after
                                                            // the answer, the final 100 included, would be
                                                            // missing from the copy.
                                                            atAnswer = progress.get();
                                                            done(resp);
                                                        });
    });
    EXPECT_EQ(r->responseCode, 0);
    // Each report names the request it belongs to by its number, here always that of the update.
    const std::vector<std::pair<int32_t, double>> want = {{req->clientCommandSeq, 0},
                                                          {req->clientCommandSeq, 20},
                                                          {req->clientCommandSeq, 65},
                                                          {req->clientCommandSeq, 100}};
    EXPECT_EQ(atAnswer, want);
    // Progress is handed over on the reporting thread, unlike the answer, which run() expects on
    // main.
    EXPECT_FALSE(progress.onMain);
}

// Two follow-ups at once (two devices): each callback gets its own reports, as fractions; an update's
// reports meanwhile reach the update's callback.
TEST_F(QRFirmwareCommands, EachFollowUpReportsToItsOwnCallback) {
    auto &b = broker();
    // Both follow-ups find an update running and are held in the SDK. Their reports are pairs of
    // done and total, so {10, 100} is to arrive as 0.1, while the update's 5 is a percentage
    // already.
    fake->editFirmware([](auto &s) {
        s.listenRunning = true;
        s.holdListen = true;
        s.listenReports = {{10, 100}, {40, 100}};
        s.updateReports = {5};
    });
    FirmwareProgress one, two, update;
    auto a1 = std::make_shared<Answer>(), a2 = std::make_shared<Answer>(), a3 = std::make_shared<Answer>();
    const auto r1 = b.qvNasOTA2ListenWithIp("127.0.0.2", one.block(), a1->completion());
    const auto r2 = b.qvNasOTA2ListenWithIp("127.0.0.3", two.block(), a2->completion());
    // Both follow-ups must be inside the SDK before the update starts, so that three requests with
    // callbacks are open at once.
    ASSERT_TRUE(fake->waitListensHeld(2, 5000));
    const auto r3 = b.qvNasSetOTA2UpgradeWithIp("127.0.0.4", update.block(), a3->completion());
    ASSERT_TRUE(a3->wait());
    // Let go only after the update has answered, so its reports were routed while both follow-ups
    // were still open.
    fake->editFirmware([](auto &s) { s.holdListen = false; });
    ASSERT_TRUE(a1->wait());
    ASSERT_TRUE(a2->wait());
    EXPECT_EQ(a1->get()->responseCode, 0);
    EXPECT_EQ(a2->get()->responseCode, 0);
    EXPECT_EQ(r1->clientCommand, 156);
    for (auto [seen, seq] :
         {std::pair{one.get(), r1->clientCommandSeq}, std::pair{two.get(), r2->clientCommandSeq}}) {
        // Two scripted reports and a final one: 10 of 100 is 0.1, 40 of 100 is 0.4, and 1.0 is
        // added at the end.
        ASSERT_EQ(seen.size(), 3u);
        const double want[] = {0.1, 0.4, 1.0};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(seen[i].first, seq);
            // Compared with a tolerance, as fractions such as 0.1 have no exact binary form.
            EXPECT_NEAR(seen[i].second, want[i], 1e-6);
        }
    }
    // The update counts in percent and ends at 100, where the follow-ups end at 1.0; none of their
    // reports may turn up here.
    EXPECT_EQ(update.get(), (std::vector<std::pair<int32_t, double>>{{r3->clientCommandSeq, 5},
                                                                     {r3->clientCommandSeq, 100}}));
    drain();
    // With all three answered no callback may stay registered, or the broker would keep one whose
    // owner is gone.
    EXPECT_EQ(broker().progressCount(), 0);
}

TEST_F(QRFirmwareCommands, TheFirmwareServiceForwardsToItsBrokerRequests) {
    QVNasFWOTAService service;
    // What the service is asked, the command its request must carry and the SDK function it must
    // end in.
    struct Case {
        std::function<QVNasRequestInfoPtr(QVNasCompletionBlock)> send;
        int32_t command;
        const char *sdk;
    };
    const Case cases[] = {
        {[&](auto d) { return service.qvNasHasLatestFWVersionWithLanguage("de", "127.0.0.5", d); }, 153,
         "ppc_OTA2HasLatestVersion"},
        {[&](auto d) { return service.qvNasSetUpgradeWithIp("127.0.0.5", {}, d); }, 154, "qvota_update"},
        {[&](auto d) { return service.qvNasListenWithIp("127.0.0.5", {}, d); }, 156, "ota_listen"},
    };
    for (const Case &c : cases) {
        QVNasRequestInfoPtr req;
        const auto r = run([&](QVNasCompletionBlock d) { return req = c.send(std::move(d)); });
        EXPECT_EQ(req->clientCommand, c.command);
        // The request the service returns must be the one the broker numbered last, so the service
        // passes the broker's own object on and sends nothing after it.
        EXPECT_EQ(req->clientCommandSeq, broker().lastSequenceNumber());
        EXPECT_EQ(r->clientCommand, c.command);
        const auto made = fake->callsOf(c.sdk);
        ASSERT_FALSE(made.empty());
        const auto &args = made.back().args;
        // Searched for in the whole list because its place differs: the version query has the
        // language before it, the follow-up starts with it.
        EXPECT_NE(std::find(args.begin(), args.end(), "127.0.0.5"), args.end());
    }
}

// ---- the device initialisation task ----

TEST_F(QRFirmwareCommands, AnInitTaskHandsReportsToItsListenerOnMainInOrder) {
    // The first number of each report becomes the task status and the second the progress. The
    // total of 100 is not part of the comparison below.
    fake->editOutputs([](auto &o) {
        o.execReports = {{0, 0, 100}, {1, 30, 100}, {1, 70, 100}, {2, 100, 100}};
    });
    QVNasInitDeviceService service;
    // This query makes no request: it returns null and must leave its completion uncalled.
    EXPECT_EQ(service.getDeviceStatus([](const QVNasResponseInfoPtr &) { ADD_FAILURE() << "called"; }),
              nullptr);
    auto task = service.createInitDeviceTask(3001, "127.0.0.2");
    std::vector<std::tuple<int64_t, int32_t, int64_t>> seen;
    bool allOnMain = true;
    // The list needs no lock as long as the listener runs on main, where the wait below reads it;
    // the flag confirms that it does.
    task->setTaskStatusListener([&](const QVNasExecTaskProgressInfoPtr &p) {
        allOnMain = allOnMain && plat::isMainThread();
        seen.emplace_back(p->deviceStatus, p->taskStatus, p->currentProgress);
    });
    auto a = std::make_shared<Answer>();
    task->startTask(a->completion());
    ASSERT_TRUE(a->wait());
    // Waited for separately, since the answer and the reports reach this test by different ways
    // and the last report may still be pending when the answer is there.
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 4; }));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(a->get()->responseCode, 0);
    EXPECT_EQ(a->get()->clientCommand, 173);
    // The status 3001 in every entry is the one the task was made with, as the scripted reports do
    // not contain it.
    EXPECT_EQ(seen, (std::vector<std::tuple<int64_t, int32_t, int64_t>>{
                        {3001, 0, 0}, {3001, 1, 30}, {3001, 1, 70}, {3001, 2, 100}}));
    const auto exec = fake->callsOf("ppc_router_DeviceExec");
    ASSERT_FALSE(exec.empty());
    // The status reaches the SDK as the text "3001", followed by the address.
    EXPECT_EQ(exec.back().args[1], "3001");
    EXPECT_EQ(exec.back().args[2], "127.0.0.2");
}

TEST_F(QRFirmwareCommands, AReleasedInitTaskGetsNoReportsAndItsCompletionStillRuns) {
    fake->editOutputs([](auto &o) { o.execReports = {{1, 50, 100}}; });
    // Holds the execution inside the SDK, so that the task can be dropped while it is in progress.
    fake->holdExec(true);
    // The service is a temporary and is gone after this line, so the task has to work without it.
    auto task = QVNasInitDeviceService().createInitDeviceTask(1000, "127.0.0.2");
    // Shared with the listener by value, so the counter is valid whenever the listener might still
    // be called.
    auto reports = std::make_shared<std::atomic<int>>(0);
    task->setTaskStatusListener([reports](const QVNasExecTaskProgressInfoPtr &) { ++*reports; });
    auto a = std::make_shared<Answer>();
    task->startTask(a->completion());
    ASSERT_TRUE(fake->waitExecsHeld(1, 5000));
    std::weak_ptr<QVNasInitDeviceTaskManage> weak = task;
    task.reset();
    // The last reference was the test's own: the execution in progress must not keep the task
    // alive.
    EXPECT_TRUE(weak.expired());
    // From here the execution can finish, with the task already gone; its report must be dropped
    // without touching the freed object.
    fake->holdExec(false);
    ASSERT_TRUE(a->wait());
    drain();
    drain();
    // No report arrives, yet the completion above still ran: it belongs to the request and not to
    // the task.
    EXPECT_EQ(reports->load(), 0);
    EXPECT_EQ(a->get()->clientCommand, 173);
}

}  // namespace
